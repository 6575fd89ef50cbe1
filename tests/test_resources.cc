// The self-extractor's compiled-in texts and dialogs: every text of every
// language (stored in windows-1252, compared as UTF-8), both dialog layouts,
// the languages the program chooses from, and the table's other records.
#include <gtest/gtest.h>

#include <cctype>

#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "common/codepage.h"
#include "resources/resources.h"

namespace {

// One language's expected texts for the string block and both dialogs, written as UTF-8 literals;
// the tests compare them with the table's windows-1252 texts after passing those through Text.
struct LanguageTexts {
    // Matched exactly against each record's language, and printed in hex by SCOPED_TRACE so a
    // failure names the language.
    uint16_t language;
    // strings[k] is compared with string IDS_BROWSE_TITLE + k, so the five must stay in id order.
    const char *strings[5];   // 4003 to 4007
    // The progress dialog's title, Cancel button text and status text, in the order ExpectDialog's
    // arguments use them.
    const char *progressTitle, *progressCancel, *progressStatus;
    // Chooses the progress layout: true gives Cancel at x 192 with width 50 and a 176-wide bar,
    // false gives x 202, width 40 and a 190-wide bar; either way the button's right edge is 242.
    bool wideCancel;          // Cancel 50 units wide and a shorter bar
    // The target dialog's title, then its controls' texts in template order: description, label,
    // Browse, Extract (id 1) and Cancel (id 2).
    const char *targetTitle, *description, *label, *browse, *extract, *cancel;
};

// In the order the languages must be enumerated.
const LanguageTexts kExpected[] = {
    {0x000A,  // Spanish
     {"Por favor, elija el directorio de destino:",
      "Descompresión: %s",
      "¡La descompresión de los archivos no ha sido posible!",
      "Borrar los archivos temporales ...",
      "SO incorrecto o versión incorrecta para la aplicación."},
     "Descompresión ...", "Cancelar", "Inicio ...", true,
     "Archivo de autodescompresión",
     "Por favor, introduzca el directorio en el que desea descomprimir "
     "los archivos o seleccione un directorio haciendo clic en Buscar.",
     "Directorio &de destino:", "&Buscar ...", "Descomprimir", "Cancelar"},
    {0x0406,  // Danish
     {"Vælg destinationsbibliotek:",
      "Dekomprimerer: %s",
      "Filerne kunne ikke dekomprimeres!",
      "Slet midlertidige filer ...",
      "Forkert OS eller OS-version til programmet."},
     "Dekomprimering ...", "Afbryd", "Initialisering ...", true,
     "Selvudpakkende fil",
     "Angiv det bibliotek, filen skal pakkes ud i. Eller vælg et "
     "bibliotek ved at klikke på Søg.",
     "Destinations&bibliotek:", "&Søg...", "Udpak filer", "Afbryd"},
    {0x0407,  // German
     {"Bitte wählen Sie das Zielverzeichnis aus:",
      "Dekomprimiere: %s",
      "Das Dekomprieren der Dateien ist fehlgeschlagen!",
      "Lösche Temporärdateien ...",
      "Falsches Betriebssystem oder Betriebssystem-Version für diese Anwendung"},
     "Dekomprimierung ...", "Abbrechen", "Initialisierung ...", true,
     "Selbstentpackendes Archiv",
     "Bitte geben Sie das Verzeichnis ein, in welches die Dateien "
     "entpackt werden sollen. Oder wählen Sie ein Verzeichnis aus, indem "
     "Sie auf Suchen klicken.",
     "Ziel&verzeichnis:", "&Suchen...", "Entpacken", "Abbrechen"},
    {0x0409,  // English, US
     {"Please select target directory:",
      "Extracting: %s",
      "Extracting files failed!",
      "Deleting temporary files ...",
      "Wrong operating system or operating system version for this application"},
     "Extracting Files ...", "Cancel", "Initializing ...", false,
     "Self-Extracting Archive",
     "Please enter the target directory where the files should be "
     "extracted. Or, search for the apropriate folder be clicking "
     "Browse.",
     "&Target directory:", "&Browse...", "Extract", "Cancel"},
    {0x040B,  // Finnish
     {"Valitse kohdehakemisto:",
      "Puretaan: %s",
      "Tiedostojen purku epäonnistui!",
      "Tilapäisiä tiedostoja poistetaan ...",
      "Käyttöjärjestelmän tai sovelluksen versio ei kelpaa."},
     "Extracting Files ...", "Peruuta", "Alustus ...", false,
     "Self-Extracting Archive",
     "Syötä kohdehakemisto, johon tiedostot puretaan. Voit myös etsiä "
     "oikean kansion napsauttamalla Selaa-painiketta.",
     "&Kohdehakemisto:", "&Selaa...", "Pura", "Peruuta"},
    {0x040C,  // French
     {"Sélectionnez le répertoire cible :",
      "Décomprimer : %s",
      "Erreur de décompactage des fichiers !",
      "Suppression des fichiers temporaires ...",
      "OS, ou sa version d'OS incompatible avec l'application"},
     "Décompression ...", "Annuler", "Initialisation ...", true,
     "Archive autoextractante",
     "Entrez le répertoire dans lequel les fichiers doivent être "
     "extraits. Ou sélectionnez un répertoire différent en cliquant sur "
     "Parcourir.",
     "Répertoire &cible :", "&Parcourir...", "Extraire", "Annuler"},
    {0x0410,  // Italian
     {"Selezionate una directory di destinazione:",
      "Estrazione: %s",
      "Estrazione dei file fallita!",
      "Cancellazione dei file temporanei ...",
      "SO o versione OS per applicazione errata."},
     "Estrazione dei file ...", "Annulla", "Inizializzazione ...", false,
     "Archivio auto scompattante",
     "Inserite la directory di destinazione all'interno della quale i "
     "file devono essere estratti. Se preferite scegliete la directory "
     "premendo Sfoglia.",
     "&Directory di destinazione:", "&Sfoglia...", "Estrai", "Annulla"},
    {0x0413,  // Dutch
     {"Selecteer a.u.b. de doeldirectory:",
      "Bezig met decomprimeren: %s",
      "Het decomprimeren van de bestanden is mislukt!",
      "Bezig met wissen van tijdelijke bestanden ...",
      "Onjuiste (versie van) besturingssysteem voor toepassing."},
     "Decomprimering ...", "Afbreken", "Initialisering ...", true,
     "Zelfuitpakkend archief",
     "Voer a.u.b. de directory in, waarin de bestanden uitgepakt moeten "
     "worden. Of selecteer een directory door op Zoeken te klikken.",
     "Doel&directory:", "&Zoeken...", "Uitpakken", "Afbreken"},
    {0x0414,  // Norwegian
     {"Velg målkatalog:",
      "Pakker ut: %s",
      "Utpakking av filer mislyktes!",
      "Sletting av midlertidige filer ...",
      "Feil OS eller OS versjon for applikasjonen."},
     "Extracting Files ...", "Avbryt", "Initialisering ...", false,
     "Self-Extracting Archive",
     "Angi målkatalogen der du vil at filene skal pakkes ut. Eller bla "
     "deg frem til katalogen ved hjelp av Browse.",
     "&Målkatalog:", "&Bla gjennom...", "Pakk ut", "Avbryt"},
};

// Linear scan of the whole table that returns the first record matching type, id and language
// exactly, so the caller can assert on a null result before using it.
const ResourceRecord *Find(uint16_t type, uint16_t id, uint16_t language) {
    size_t count = 0;
    const ResourceRecord *table = BuiltinResources(&count);
    for (size_t i = 0; i < count; i++)
        if (table[i].type == type && table[i].id == id && table[i].language == language)
            return &table[i];
    // No record has all three keys; each caller asserts on this before dereferencing.
    return nullptr;
}

// Converts windows-1252 bytes so they compare equal to the UTF-8 literals. A null text becomes
// "(absent)", which matches no expected text, so a missing string fails with a readable value
// instead of crashing.
std::string Text(const char *cp1252) {
    return cp1252 ? Cp1252ToUtf8(cp1252, std::strlen(cp1252)) : "(absent)";
}

TEST(ResourceTexts, StringBlockOfEveryLanguage) {
    // All tested ids are read from this one record by indexing strings[id % 16], so the block id
    // is pinned here and 4015 must fall into the same block.
    const uint16_t block = ResStringBlockId(IDS_RUN_COMMAND);
    ASSERT_EQ(block, 251);
    ASSERT_EQ(ResStringBlockId(4015), block);
    for (const LanguageTexts &e : kExpected) {
        SCOPED_TRACE(testing::Message() << "language 0x" << std::hex << e.language);
        const ResourceRecord *r = Find(RES_TYPE_STRING, block, e.language);
        ASSERT_NE(r, nullptr);
        // The size must equal one whole ResStringBlock before the data is cast and indexed.
        ASSERT_EQ(r->size, sizeof(ResStringBlock));
        const ResStringBlock *b = static_cast<const ResStringBlock *>(r->data);
        // Compared raw rather than through Text: the run command is the same plain text in every
        // language.
        EXPECT_STREQ(b->strings[IDS_RUN_COMMAND % 16], "setup.exe");
        // These two slots must be null in every language's block.
        EXPECT_EQ(b->strings[IDS_OPTION_LETTERS % 16], nullptr);
        EXPECT_EQ(b->strings[IDS_OS_REQUIREMENT % 16], nullptr);
        // The message names the failing id, because the five checks share one language trace.
        for (int k = 0; k < 5; k++)
            EXPECT_EQ(Text(b->strings[(IDS_BROWSE_TITLE + k) % 16]), e.strings[k])
                << "string " << IDS_BROWSE_TITLE + k;
        // The license page's and the space check's texts: present, with the
        // conversions their users fill in and nothing else.
        struct Format {
            // Id of a string whose conversions are counted.
            uint16_t id;
            // The exact number of %s the string must hold.
            int conversions;
        } formats[] = {{IDS_LICENSE_TITLE, 0},  {IDS_LICENSE_PROMPT, 0}, {IDS_LICENSE_ACCEPT, 0},
                       {IDS_LICENSE_DECLINE, 0}, {IDS_LICENSE_KEYS, 0},   {IDS_LICENSE_NEEDED, 2},
                       {IDS_NO_SPACE, 3},        {IDS_NO_INODES, 3}};
        // Checks every license-page and space-check string in this language's block.
        for (const Format &f : formats) {
            const char *text = b->strings[f.id % 16];
            // Fatal so that strchr below never receives a null text.
            ASSERT_NE(text, nullptr) << "string " << f.id;
            int conversions = 0;
            // Steps two characters past each '%' so the 's' of a found "%s" is skipped; every '%'
            // must be followed by 's'. For example, "%s of %s" gives two hits.
            for (const char *p = std::strchr(text, '%'); p; p = std::strchr(p + 2, '%')) {
                EXPECT_EQ(p[1], 's') << "string " << f.id << ": " << Text(text);
                conversions++;
            }
            // The count must match exactly: with IDS_NO_SPACE, two or four %s fail just as a
            // missing one does.
            EXPECT_EQ(conversions, f.conversions) << "string " << f.id << ": " << Text(text);
        }
        // Both buttons have a mnemonic, and not the same one.
        const char *accept = std::strchr(b->strings[IDS_LICENSE_ACCEPT % 16], '&');
        const char *decline = std::strchr(b->strings[IDS_LICENSE_DECLINE % 16], '&');
        // Both buttons need a '&'; otherwise strchr returns null and the next line would read
        // through it.
        ASSERT_TRUE(accept && decline);
        // The characters after the two '&' are compared case-insensitively. The cast to unsigned
        // char keeps windows-1252 bytes of 0x80 and above from reaching tolower as negative
        // values.
        EXPECT_NE(std::tolower(static_cast<unsigned char>(accept[1])), std::tolower(static_cast<unsigned char>(decline[1])));
        // The terminal's keys are the same in every language: A and D.
        std::string keys = b->strings[IDS_LICENSE_KEYS % 16];
        // A colon after A is accepted with or without a space before it.
        EXPECT_TRUE(keys.find("A:") != std::string::npos || keys.find("A :") != std::string::npos) << keys;
        // D must appear followed by a comma and a space.
        EXPECT_NE(keys.find("D, "), std::string::npos) << keys;
    }
}

// One control as the template must hold it; an id of -1 is expected for the target dialog's two
// static texts.
struct ExpectedControl {
    int16_t id;
    const char *className;
    uint32_t style;
    int16_t x, y, cx, cy;
    const char *text;
};

// Checks one dialog template: that it exists, its size, the header fields both dialogs share
// (style, no extended style, origin 0,0, font Sans at 8 points), its size in dialog units, and
// then each control in template order. Its fatal assertions return only from this helper, so the
// calling test moves on to the next language.
void ExpectDialog(const ResourceRecord *r, int16_t cx, int16_t cy, const char *title,
                  const std::vector<ExpectedControl> &controls) {
    ASSERT_NE(r, nullptr);
    // The size check comes before the cast, so the fields read below lie inside the record.
    ASSERT_EQ(r->size, sizeof(ResDialogTemplate));
    const ResDialogTemplate *d = static_cast<const ResDialogTemplate *>(r->data);
    EXPECT_EQ(d->style, 0x80C800C0u);
    EXPECT_EQ(d->exStyle, 0u);
    // Compared as tuples so one failure shows all four values together.
    EXPECT_EQ(std::make_tuple(d->x, d->y, d->cx, d->cy),
              std::make_tuple(int16_t(0), int16_t(0), cx, cy));
    EXPECT_EQ(Text(d->title), title);
    EXPECT_STREQ(d->fontName, "Sans");
    EXPECT_EQ(d->pointSize, 8);
    // Fatal so that d->controls[i] is never read past the template's own count.
    ASSERT_EQ(d->controlCount, controls.size());
    for (size_t i = 0; i < controls.size(); i++) {
        SCOPED_TRACE(testing::Message() << "control " << i);
        // Controls are matched by position, so the expected list must keep the template's order.
        const ResDialogControl &c = d->controls[i];
        const ExpectedControl &e = controls[i];
        EXPECT_EQ(c.id, e.id);
        EXPECT_STREQ(c.className, e.className);
        EXPECT_EQ(c.style, e.style);
        EXPECT_EQ(std::make_tuple(c.x, c.y, c.cx, c.cy), std::make_tuple(e.x, e.y, e.cx, e.cy));
        // Goes through Text, so a null control text fails as "(absent)"; the edit control expects
        // the empty string.
        EXPECT_EQ(Text(c.text), e.text);
    }
}

// The 250 by 84 progress dialog of each language: the Cancel button (id 2), the status text, the
// progress bar and the animation. Only the title, the two texts and the Cancel geometry change
// with the language.
TEST(ResourceTexts, ProgressDialogOfEveryLanguage) {
    for (const LanguageTexts &e : kExpected) {
        SCOPED_TRACE(testing::Message() << "language 0x" << std::hex << e.language);
        // For example, with wideCancel the button runs from 192 to 242; without it, from 202 to
        // 242.
        int16_t cancelX = e.wideCancel ? 192 : 202, cancelWidth = e.wideCancel ? 50 : 40;
        // The bar starts at x 7, so it ends at 183 or 197, before the button's left edge at 192 or
        // 202.
        int16_t barWidth = e.wideCancel ? 176 : 190;
        ExpectDialog(Find(RES_TYPE_DIALOG, IDD_PROGRESS, e.language), 250, 84, e.progressTitle,
                     {{2, "button", 0x50010000, cancelX, 62, cancelWidth, 14, e.progressCancel},
                      {IDC_STATUS_TEXT, "static", 0x50020000, 7, 38, 236, 8, e.progressStatus},
                      {IDC_PROGRESS_BAR, "msctls_progress32", 0x50000000, 7, 62, barWidth, 8,
                       "Generic1"},
                      {IDC_ANIMATION, "SysAnimate32", 0x50010003, 7, 0, 184, 36, "User1"}});
    }
}

// The 264 by 79 target-directory dialog of each language: two static texts, the edit field,
// Browse, Extract and Cancel. Every position is the same in all languages; only the texts differ.
TEST(ResourceTexts, TargetDialogOfEveryLanguage) {
    for (const LanguageTexts &e : kExpected) {
        SCOPED_TRACE(testing::Message() << "language 0x" << std::hex << e.language);
        // The edit control's expected text is empty in every language, and Extract's style differs
        // from Cancel's only in its lowest bit.
        ExpectDialog(Find(RES_TYPE_DIALOG, IDD_TARGET_DIR, e.language), 264, 79, e.targetTitle,
                     {{-1, "static", 0x50020000, 7, 7, 190, 24, e.description},
                      {-1, "static", 0x50020000, 7, 47, 70, 8, e.label},
                      {IDC_TARGET_EDIT, "edit", 0x50810080, 7, 58, 190, 13, ""},
                      {IDC_BROWSE, "button", 0x50010000, 207, 57, 50, 14, e.browse},
                      {1, "button", 0x50010001, 207, 7, 50, 14, e.extract},
                      {2, "button", 0x50010000, 207, 24, 50, 14, e.cancel}});
    }
}

// The languages of one resource, in table order, as an enumeration sees them.
std::vector<uint16_t> Languages(uint16_t type, uint16_t id) {
    // Filled by BuiltinResources with the number of records in the table.
    size_t count = 0;
    const ResourceRecord *table = BuiltinResources(&count);
    std::vector<uint16_t> languages;
    // Keeps duplicates and table order, so comparing the result with a vector checks both the set
    // of languages and their order.
    for (size_t i = 0; i < count; i++)
        if (table[i].type == type && table[i].id == id)
            languages.push_back(table[i].language);
    return languages;
}

// kExpected lists the nine languages in ascending numeric order, and each per-language resource
// must appear in the table in that same order.
TEST(ResourceTable, NineLanguagesEnumerateInAscendingOrder) {
    std::vector<uint16_t> expected;
    for (const LanguageTexts &e : kExpected)
        expected.push_back(e.language);
    // Pins kExpected itself, so that a reordering there cannot hide a wrong table order; 0x000A
    // sorts first because it is the smallest value.
    EXPECT_EQ(expected, (std::vector<uint16_t>{0x000A, 0x0406, 0x0407, 0x0409, 0x040B, 0x040C,
                                               0x0410, 0x0413, 0x0414}));
    // Each of the three per-language resources must show exactly these nine languages, in this
    // order.
    EXPECT_EQ(Languages(RES_TYPE_DIALOG, IDD_PROGRESS), expected);
    EXPECT_EQ(Languages(RES_TYPE_DIALOG, IDD_TARGET_DIR), expected);
    EXPECT_EQ(Languages(RES_TYPE_STRING, ResStringBlockId(IDS_RUN_COMMAND)), expected);
}

// Checks every record in the table for data, size, names and uniqueness, and then that the icons
// and the animation exist in English only.
TEST(ResourceTable, RecordsAreUniqueAndWellFormed) {
    size_t count = 0;
    const ResourceRecord *table = BuiltinResources(&count);
    // Three per-language resources (two dialogs and the string block) times nine languages gives
    // 27, plus the four English-only records checked below: two icons, the group icon and the AVI,
    // for 31.
    ASSERT_EQ(count, 3u * 9u + 4u);
    // The key holds the type name as a string, so named types are told apart by name; unnamed
    // types use "".
    std::set<std::tuple<uint16_t, std::string, uint16_t, uint16_t>> seen;
    for (size_t i = 0; i < count; i++) {
        const ResourceRecord &r = table[i];
        SCOPED_TRACE(testing::Message() << "record " << i);
        EXPECT_NE(r.data, nullptr);
        EXPECT_GT(r.size, 0u);
        // Every record is identified by its numeric id and never by a name string.
        EXPECT_EQ(r.name, nullptr);
        EXPECT_NE(r.type, RES_TYPE_RCDATA);   // the payload comes from the overlay
        // typeName is set exactly when the type is RES_TYPE_NAMED, neither more often nor less.
        EXPECT_EQ(r.type == RES_TYPE_NAMED, r.typeName != nullptr);
        // insert's second member is false when the key is already present, so any duplicate record
        // fails here.
        EXPECT_TRUE(seen.insert({r.type, r.typeName ? r.typeName : "", r.id, r.language}).second);
    }
    // The icons, the group icon and the AVI exist only in the language 0x0409.
    std::vector<uint16_t> english = {0x0409};
    EXPECT_EQ(Languages(RES_TYPE_ICON, 1), english);
    EXPECT_EQ(Languages(RES_TYPE_ICON, 2), english);
    EXPECT_EQ(Languages(RES_TYPE_GROUP_ICON, 1), english);
    // The animation is a named-type record whose type name must be "AVI".
    const ResourceRecord *avi = Find(RES_TYPE_NAMED, IDR_PROGRESS_AVI, 0x0409);
    ASSERT_NE(avi, nullptr);
    EXPECT_STREQ(avi->typeName, "AVI");
    EXPECT_EQ(Languages(RES_TYPE_NAMED, IDR_PROGRESS_AVI), english);
}

}  // namespace
