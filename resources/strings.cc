// The string table block that holds identifiers 4000 to 4015, in every
// language of the self-extractor. Texts are windows-1252 bytes; letters
// outside ASCII are written as escapes, with the readable text in the comment
// above. Option letters (4001), the system requirement (4002) and 4008 to
// 4015 are absent: the program's defaults apply until an overlay sets them.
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
    }},
};
