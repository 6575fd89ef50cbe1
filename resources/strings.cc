// The string table block that holds identifiers 4000 to 4015, in every
// language of the self-extractor. Texts are windows-1252 bytes; letters
// outside ASCII are written as escapes, with the readable text in the comment
// above. Option letters (4001) and the system requirement (4002) are absent:
// the program's defaults apply until an overlay sets them. 4008 to 4012 are
// the license page, 4013 the way on when nobody can accept it, 4014 and
// 4015 the space check's messages (directory, needed, available).
#include "resources/builtin.h"

namespace {

constexpr const char *kRunCommand = "setup.exe";

}  // namespace

const ResStringBlock kBuiltinStrings[RES_LANGUAGE_COUNT] = {
    // Spanish (neutral sub-language), 0x000A
    {{
        kRunCommand,  // IDS_RUN_COMMAND
        nullptr,      // IDS_OPTION_LETTERS
        nullptr,      // IDS_OS_REQUIREMENT
        "Por favor, elija el directorio de destino:",
        // Descompresión: %s
        "Descompresi\xF3n: %s",
        // ¡La descompresión de los archivos no ha sido posible!
        "\xA1La descompresi\xF3n de los archivos no ha sido posible!",
        "Borrar los archivos temporales ...",
        // SO incorrecto o versión incorrecta para la aplicación.
        "SO incorrecto o versi\xF3n incorrecta para la aplicaci\xF3n.",
        "Contrato de licencia",
        // Lea el siguiente contrato de licencia. ¿Acepta todos sus términos?
        "Lea el siguiente contrato de licencia. \xBF" "Acepta todos sus t\xE9rminos?",
        "&Aceptar",
        "&Rechazar",
        // Flechas, RePág, AvPág, espacio: desplazar   A: aceptar   D, Esc:
        // rechazar
        "Flechas, ReP\xE1g, AvP\xE1g, espacio: desplazar   A: aceptar   D, Esc: "
        "rechazar",
        // Debe aceptarse la licencia de este instalador antes de descomprimir
        // nada, y no hay nadie a quien preguntar. Léala con '%s --license' y
        // acéptela ejecutando '%s --accept'.
        "Debe aceptarse la licencia de este instalador antes de "
        "descomprimir nada, y no hay nadie a quien preguntar. L\xE9" "ala con '%s "
        "--license' y ac\xE9ptela ejecutando '%s --accept'.",
        "No hay suficiente espacio libre en %s: los archivos necesitan %s, "
        "hay %s disponibles.",
        "No hay suficientes entradas de archivo (inodos) libres en %s: los "
        "archivos necesitan %s, hay %s disponibles.",
    }},
    // Danish, 0x0406
    {{
        kRunCommand,  // IDS_RUN_COMMAND
        nullptr,      // IDS_OPTION_LETTERS
        nullptr,      // IDS_OS_REQUIREMENT
        // Vælg destinationsbibliotek:
        "V\xE6lg destinationsbibliotek:",
        "Dekomprimerer: %s",
        "Filerne kunne ikke dekomprimeres!",
        "Slet midlertidige filer ...",
        "Forkert OS eller OS-version til programmet.",
        "Licensaftale",
        // Læs venligst følgende licensaftale. Accepterer du alle dens
        // betingelser?
        "L\xE6s venligst f\xF8lgende licensaftale. Accepterer du alle dens "
        "betingelser?",
        "&Accepter",
        "A&fvis",
        "Pile, PgUp, PgDn, mellemrum: rul   A: accepter   D, Esc: afvis",
        // Licensen til dette installationsprogram skal accepteres, før der
        // pakkes noget ud, og der er ingen at spørge. Læs den med '%s
        // --license', og accepter den ved at køre '%s --accept'.
        "Licensen til dette installationsprogram skal accepteres, f\xF8r der "
        "pakkes noget ud, og der er ingen at sp\xF8rge. L\xE6s den med '%s "
        "--license', og accepter den ved at k\xF8re '%s --accept'.",
        // Ikke nok ledig plads i %s: filerne kræver %s, der er %s ledig.
        "Ikke nok ledig plads i %s: filerne kr\xE6ver %s, der er %s ledig.",
        // Ikke nok ledige filposter (inoder) i %s: filerne kræver %s, der er %s
        // ledige.
        "Ikke nok ledige filposter (inoder) i %s: filerne kr\xE6ver %s, der er "
        "%s ledige.",
    }},
    // German, 0x0407
    {{
        kRunCommand,  // IDS_RUN_COMMAND
        nullptr,      // IDS_OPTION_LETTERS
        nullptr,      // IDS_OS_REQUIREMENT
        // Bitte wählen Sie das Zielverzeichnis aus:
        "Bitte w\xE4hlen Sie das Zielverzeichnis aus:",
        "Dekomprimiere: %s",
        "Das Dekomprieren der Dateien ist fehlgeschlagen!",
        // Lösche Temporärdateien ...
        "L\xF6sche Tempor\xE4rdateien ...",
        // Falsches Betriebssystem oder Betriebssystem-Version für diese
        // Anwendung
        "Falsches Betriebssystem oder Betriebssystem-Version f\xFCr diese "
        "Anwendung",
        "Lizenzvertrag",
        "Bitte lesen Sie den folgenden Lizenzvertrag. Akzeptieren Sie alle "
        "seine Bedingungen?",
        "&Akzeptieren",
        "A&blehnen",
        // Pfeile, Bild auf/ab, Leertaste: blättern   A: akzeptieren   D, Esc:
        // ablehnen
        "Pfeile, Bild auf/ab, Leertaste: bl\xE4ttern   A: akzeptieren   D, "
        "Esc: ablehnen",
        "Die Lizenz dieses Installationsprogramms muss akzeptiert werden, "
        "bevor etwas entpackt wird, und niemand kann gefragt werden. Lesen "
        "Sie sie mit '%s --license' und akzeptieren Sie sie mit '%s "
        "--accept'.",
        // Nicht genug freier Speicherplatz in %s: Die Dateien brauchen %s,
        // verfügbar sind %s.
        "Nicht genug freier Speicherplatz in %s: Die Dateien brauchen %s, "
        "verf\xFCgbar sind %s.",
        // Nicht genug freie Dateieinträge (Inodes) in %s: Die Dateien brauchen
        // %s, verfügbar sind %s.
        "Nicht genug freie Dateieintr\xE4ge (Inodes) in %s: Die Dateien "
        "brauchen %s, verf\xFCgbar sind %s.",
    }},
    // English (United States), 0x0409
    {{
        kRunCommand,  // IDS_RUN_COMMAND
        nullptr,      // IDS_OPTION_LETTERS
        nullptr,      // IDS_OS_REQUIREMENT
        "Please select target directory:",
        "Extracting: %s",
        "Extracting files failed!",
        "Deleting temporary files ...",
        "Wrong operating system or operating system version for this "
        "application",
        "License Agreement",
        "Please read the following license agreement. Do you accept all of "
        "its terms?",
        "&Accept",
        "&Decline",
        "Arrows, PgUp, PgDn, Space: scroll   A: accept   D, Esc: decline",
        "This installer's license must be accepted before anything is "
        "extracted, and there is nobody to ask. Read it with '%s "
        "--license', then accept it by running '%s --accept'.",
        "Not enough free space in %s: the files need %s, %s available.",
        "Not enough free inodes in %s: the files and directories need %s, "
        "%s available.",
    }},
    // Finnish, 0x040B
    {{
        kRunCommand,  // IDS_RUN_COMMAND
        nullptr,      // IDS_OPTION_LETTERS
        nullptr,      // IDS_OS_REQUIREMENT
        "Valitse kohdehakemisto:",
        "Puretaan: %s",
        // Tiedostojen purku epäonnistui!
        "Tiedostojen purku ep\xE4onnistui!",
        // Tilapäisiä tiedostoja poistetaan ...
        "Tilap\xE4isi\xE4 tiedostoja poistetaan ...",
        // Käyttöjärjestelmän tai sovelluksen versio ei kelpaa.
        "K\xE4ytt\xF6j\xE4rjestelm\xE4n tai sovelluksen versio ei kelpaa.",
        // Käyttöoikeussopimus
        "K\xE4ytt\xF6oikeussopimus",
        // Lue seuraava käyttöoikeussopimus. Hyväksytkö kaikki sen ehdot?
        "Lue seuraava k\xE4ytt\xF6oikeussopimus. Hyv\xE4ksytk\xF6 kaikki sen ehdot?",
        // &Hyväksy
        "&Hyv\xE4ksy",
        // H&ylkää
        "H&ylk\xE4\xE4",
        // Nuolet, PgUp, PgDn, välilyönti: vieritä   A: hyväksy   D, Esc: hylkää
        "Nuolet, PgUp, PgDn, v\xE4lily\xF6nti: vierit\xE4   A: hyv\xE4ksy   D, Esc: "
        "hylk\xE4\xE4",
        // Tämän asennusohjelman käyttöoikeussopimus on hyväksyttävä ennen
        // purkamista, eikä ketään voi kysyä. Lue se komennolla '%s --license' ja
        // hyväksy se suorittamalla '%s --accept'.
        "T\xE4m\xE4n asennusohjelman k\xE4ytt\xF6oikeussopimus on hyv\xE4ksytt\xE4v\xE4 ennen "
        "purkamista, eik\xE4 ket\xE4\xE4n voi kysy\xE4. Lue se komennolla '%s "
        "--license' ja hyv\xE4ksy se suorittamalla '%s --accept'.",
        "Kohteessa %s ei ole tarpeeksi vapaata tilaa: tiedostot tarvitsevat "
        "%s, vapaana on %s.",
        // Kohteessa %s ei ole tarpeeksi vapaita tiedostomerkintöjä (inodeja):
        // tiedostot tarvitsevat %s, vapaana on %s.
        "Kohteessa %s ei ole tarpeeksi vapaita tiedostomerkint\xF6j\xE4 "
        "(inodeja): tiedostot tarvitsevat %s, vapaana on %s.",
    }},
    // French, 0x040C
    {{
        kRunCommand,  // IDS_RUN_COMMAND
        nullptr,      // IDS_OPTION_LETTERS
        nullptr,      // IDS_OS_REQUIREMENT
        // Sélectionnez le répertoire cible :
        "S\xE9lectionnez le r\xE9pertoire cible :",
        // Décomprimer : %s
        "D\xE9" "comprimer : %s",
        // Erreur de décompactage des fichiers !
        "Erreur de d\xE9" "compactage des fichiers !",
        "Suppression des fichiers temporaires ...",
        "OS, ou sa version d'OS incompatible avec l'application",
        "Contrat de licence",
        "Veuillez lire le contrat de licence suivant. Acceptez-vous toutes "
        "ses conditions ?",
        "&Accepter",
        "&Refuser",
        // Flèches, Pg préc, Pg suiv, Espace : défiler   A : accepter   D, Échap
        // : refuser
        "Fl\xE8" "ches, Pg pr\xE9" "c, Pg suiv, Espace : d\xE9" "filer   A : accepter   D, "
        "\xC9" "chap : refuser",
        // La licence de ce programme d'installation doit être acceptée avant
        // toute extraction, et personne ne peut répondre. Lisez-la avec '%s
        // --license', puis acceptez-la en lançant '%s --accept'.
        "La licence de ce programme d'installation doit \xEAtre accept\xE9" "e avant "
        "toute extraction, et personne ne peut r\xE9pondre. Lisez-la avec '%s "
        "--license', puis acceptez-la en lan\xE7" "ant '%s --accept'.",
        // Espace libre insuffisant dans %s : les fichiers nécessitent %s, %s
        // disponibles.
        "Espace libre insuffisant dans %s : les fichiers n\xE9" "cessitent %s, %s "
        "disponibles.",
        // Entrées de fichier (inodes) libres insuffisantes dans %s : les
        // fichiers nécessitent %s, %s disponibles.
        "Entr\xE9" "es de fichier (inodes) libres insuffisantes dans %s : les "
        "fichiers n\xE9" "cessitent %s, %s disponibles.",
    }},
    // Italian, 0x0410
    {{
        kRunCommand,  // IDS_RUN_COMMAND
        nullptr,      // IDS_OPTION_LETTERS
        nullptr,      // IDS_OS_REQUIREMENT
        "Selezionate una directory di destinazione:",
        "Estrazione: %s",
        "Estrazione dei file fallita!",
        "Cancellazione dei file temporanei ...",
        "SO o versione OS per applicazione errata.",
        "Contratto di licenza",
        "Leggete il seguente contratto di licenza. Accettate tutti i suoi "
        "termini?",
        "&Accetto",
        "&Rifiuto",
        // Frecce, PgSu, PgGiù, Spazio: scorrere   A: accettare   D, Esc:
        // rifiutare
        "Frecce, PgSu, PgGi\xF9, Spazio: scorrere   A: accettare   D, Esc: "
        "rifiutare",
        // La licenza di questo programma di installazione deve essere accettata
        // prima di estrarre qualsiasi cosa, e non c'è nessuno a cui chiedere.
        // Leggetela con '%s --license', poi accettatela eseguendo '%s --accept'.
        "La licenza di questo programma di installazione deve essere "
        "accettata prima di estrarre qualsiasi cosa, e non c'\xE8 nessuno a "
        "cui chiedere. Leggetela con '%s --license', poi accettatela "
        "eseguendo '%s --accept'.",
        "Spazio libero insufficiente in %s: i file richiedono %s, "
        "disponibili %s.",
        "Voci di file (inode) libere insufficienti in %s: i file richiedono "
        "%s, disponibili %s.",
    }},
    // Dutch, 0x0413
    {{
        kRunCommand,  // IDS_RUN_COMMAND
        nullptr,      // IDS_OPTION_LETTERS
        nullptr,      // IDS_OS_REQUIREMENT
        "Selecteer a.u.b. de doeldirectory:",
        "Bezig met decomprimeren: %s",
        "Het decomprimeren van de bestanden is mislukt!",
        "Bezig met wissen van tijdelijke bestanden ...",
        "Onjuiste (versie van) besturingssysteem voor toepassing.",
        "Licentieovereenkomst",
        "Lees de volgende licentieovereenkomst. Gaat u akkoord met alle "
        "voorwaarden?",
        "&Accepteren",
        "A&fwijzen",
        "Pijlen, PgUp, PgDn, spatie: bladeren   A: accepteren   D, Esc: "
        "afwijzen",
        "De licentie van dit installatieprogramma moet worden geaccepteerd "
        "voordat er iets wordt uitgepakt, en er is niemand om het te "
        "vragen. Lees haar met '%s --license' en accepteer haar met '%s "
        "--accept'.",
        "Onvoldoende vrije ruimte in %s: de bestanden hebben %s nodig, %s "
        "beschikbaar.",
        "Onvoldoende vrije bestandsingangen (inodes) in %s: de bestanden "
        "hebben %s nodig, %s beschikbaar.",
    }},
    // Norwegian (Bokmal), 0x0414
    {{
        kRunCommand,  // IDS_RUN_COMMAND
        nullptr,      // IDS_OPTION_LETTERS
        nullptr,      // IDS_OS_REQUIREMENT
        // Velg målkatalog:
        "Velg m\xE5lkatalog:",
        "Pakker ut: %s",
        "Utpakking av filer mislyktes!",
        "Sletting av midlertidige filer ...",
        "Feil OS eller OS versjon for applikasjonen.",
        "Lisensavtale",
        // Les følgende lisensavtale. Godtar du alle vilkårene?
        "Les f\xF8lgende lisensavtale. Godtar du alle vilk\xE5rene?",
        "&Godta",
        // &Avslå
        "&Avsl\xE5",
        // Piler, PgUp, PgDn, mellomrom: bla   A: godta   D, Esc: avslå
        "Piler, PgUp, PgDn, mellomrom: bla   A: godta   D, Esc: avsl\xE5",
        // Lisensen for dette installasjonsprogrammet må godtas før noe pakkes
        // ut, og det er ingen å spørre. Les den med '%s --license', og godta den
        // ved å kjøre '%s --accept'.
        "Lisensen for dette installasjonsprogrammet m\xE5 godtas f\xF8r noe "
        "pakkes ut, og det er ingen \xE5 sp\xF8rre. Les den med '%s --license', "
        "og godta den ved \xE5 kj\xF8re '%s --accept'.",
        "Ikke nok ledig plass i %s: filene trenger %s, %s er ledig.",
        // Ikke nok ledige filoppføringer (inoder) i %s: filene trenger %s, %s er
        // ledige.
        "Ikke nok ledige filoppf\xF8ringer (inoder) i %s: filene trenger %s, "
        "%s er ledige.",
    }},
};
