// Both dialog templates, the progress window (2000) and the target directory
// prompt (2001), in every language. Boxes are in dialog units; controls are in
// template order, which is also the tab order. Texts are windows-1252 bytes;
// letters outside ASCII are written as escapes, with the readable text in the
// comment above.
#include "resources/builtin.h"

namespace {

constexpr int16_t kIdOk = 1;
constexpr int16_t kIdCancel = 2;
constexpr int16_t kNoId = -1;

constexpr uint32_t kPopup = 0x80000000;
constexpr uint32_t kChild = 0x40000000;
constexpr uint32_t kVisible = 0x10000000;
constexpr uint32_t kCaption = 0x00C00000;
constexpr uint32_t kBorder = 0x00800000;
constexpr uint32_t kSysMenu = 0x00080000;
constexpr uint32_t kGroup = 0x00020000;
constexpr uint32_t kTabStop = 0x00010000;
constexpr uint32_t kModalFrame = 0x80;
constexpr uint32_t kSetFont = 0x40;       // the template names its font
constexpr uint32_t kDefPush = 0x1;        // button: the default push button
constexpr uint32_t kAutoHScroll = 0x80;   // edit: scrolls while typing
constexpr uint32_t kAnimCenter = 0x1;     // animation: centred in its box
constexpr uint32_t kAnimTransparent = 0x2;  // animation: window background

constexpr uint32_t kDialogStyle = kPopup | kCaption | kSysMenu | kModalFrame | kSetFont;
constexpr uint32_t kPushButton = kChild | kVisible | kTabStop;
constexpr uint32_t kDefaultPushButton = kPushButton | kDefPush;
constexpr uint32_t kStaticText = kChild | kVisible | kGroup;  // left-aligned
constexpr uint32_t kProgressBar = kChild | kVisible;
constexpr uint32_t kAnimation = kChild | kVisible | kTabStop | kAnimCenter | kAnimTransparent;
constexpr uint32_t kEditLine = kChild | kVisible | kBorder | kTabStop | kAutoHScroll;

constexpr const char *kFontName = "Sans";
constexpr uint16_t kFontPoints = 8;

// The progress dialog comes in two layouts: a narrow Cancel button with a
// long bar, or a wide button for the longer translations of "Cancel".
struct ProgressLayout {
    int16_t cancelX, cancelWidth, barWidth;
};
constexpr ProgressLayout kNarrowCancel = {202, 40, 190};
constexpr ProgressLayout kWideCancel = {192, 50, 176};

#define PROGRESS_CONTROLS(layout, cancel, status)                               \
    {kIdCancel, "button", kPushButton, layout.cancelX, 62, layout.cancelWidth, \
     14, cancel},                                                              \
    {IDC_STATUS_TEXT, "static", kStaticText, 7, 38, 236, 8, status},           \
    {IDC_PROGRESS_BAR, "msctls_progress32", kProgressBar, 7, 62,               \
     layout.barWidth, 8, "Generic1"},                                          \
    {IDC_ANIMATION, "SysAnimate32", kAnimation, 7, 0, 184, 36, "User1"}

#define TARGET_CONTROLS(description, label, browse, extract, cancel)      \
    {kNoId, "static", kStaticText, 7, 7, 190, 24, description},            \
    {kNoId, "static", kStaticText, 7, 47, 70, 8, label},                   \
    {IDC_TARGET_EDIT, "edit", kEditLine, 7, 58, 190, 13, ""},              \
    {IDC_BROWSE, "button", kPushButton, 207, 57, 50, 14, browse},          \
    {kIdOk, "button", kDefaultPushButton, 207, 7, 50, 14, extract},        \
    {kIdCancel, "button", kPushButton, 207, 24, 50, 14, cancel}

// Spanish (neutral sub-language), 0x000A
const ResDialogControl kProgressSpanish[] = {PROGRESS_CONTROLS(
    kWideCancel,
    "Cancelar",
    "Inicio ...")};
const ResDialogControl kTargetSpanish[] = {TARGET_CONTROLS(
    "Por favor, introduzca el directorio en el que desea descomprimir los "
    "archivos o seleccione un directorio haciendo clic en Buscar.",
    "Directorio &de destino:",
    "&Buscar ...",
    "Descomprimir",
    "Cancelar")};

// Danish, 0x0406
const ResDialogControl kProgressDanish[] = {PROGRESS_CONTROLS(
    kWideCancel,
    "Afbryd",
    "Initialisering ...")};
const ResDialogControl kTargetDanish[] = {TARGET_CONTROLS(
    // Angiv det bibliotek, filen skal pakkes ud i. Eller vælg et bibliotek ved
    // at klikke på Søg.
    "Angiv det bibliotek, filen skal pakkes ud i. Eller v\xE6lg et bibliotek "
    "ved at klikke p\xE5 S\xF8g.",
    "Destinations&bibliotek:",
    // &Søg...
    "&S\xF8g...",
    "Udpak filer",
    "Afbryd")};

// German, 0x0407
const ResDialogControl kProgressGerman[] = {PROGRESS_CONTROLS(
    kWideCancel,
    "Abbrechen",
    "Initialisierung ...")};
const ResDialogControl kTargetGerman[] = {TARGET_CONTROLS(
    // Bitte geben Sie das Verzeichnis ein, in welches die Dateien entpackt
    // werden sollen. Oder wählen Sie ein Verzeichnis aus, indem Sie auf Suchen
    // klicken.
    "Bitte geben Sie das Verzeichnis ein, in welches die Dateien entpackt "
    "werden sollen. Oder w\xE4hlen Sie ein Verzeichnis aus, indem Sie auf "
    "Suchen klicken.",
    "Ziel&verzeichnis:",
    "&Suchen...",
    "Entpacken",
    "Abbrechen")};

// English (United States), 0x0409
const ResDialogControl kProgressEnglish[] = {PROGRESS_CONTROLS(
    kNarrowCancel,
    "Cancel",
    "Initializing ...")};
const ResDialogControl kTargetEnglish[] = {TARGET_CONTROLS(
    "Please enter the target directory where the files should be extracted. "
    "Or, search for the apropriate folder be clicking Browse.",
    "&Target directory:",
    "&Browse...",
    "Extract",
    "Cancel")};

// Finnish, 0x040B
const ResDialogControl kProgressFinnish[] = {PROGRESS_CONTROLS(
    kNarrowCancel,
    "Peruuta",
    "Alustus ...")};
const ResDialogControl kTargetFinnish[] = {TARGET_CONTROLS(
    // Syötä kohdehakemisto, johon tiedostot puretaan. Voit myös etsiä oikean
    // kansion napsauttamalla Selaa-painiketta.
    "Sy\xF6t\xE4 kohdehakemisto, johon tiedostot puretaan. Voit my\xF6s "
    "etsi\xE4 oikean kansion napsauttamalla Selaa-painiketta.",
    "&Kohdehakemisto:",
    "&Selaa...",
    "Pura",
    "Peruuta")};

// French, 0x040C
const ResDialogControl kProgressFrench[] = {PROGRESS_CONTROLS(
    kWideCancel,
    "Annuler",
    "Initialisation ...")};
const ResDialogControl kTargetFrench[] = {TARGET_CONTROLS(
    // Entrez le répertoire dans lequel les fichiers doivent être extraits. Ou
    // sélectionnez un répertoire différent en cliquant sur Parcourir.
    "Entrez le r\xE9pertoire dans lequel les fichiers doivent \xEAtre "
    "extraits. Ou s\xE9lectionnez un r\xE9pertoire diff\xE9rent en cliquant "
    "sur Parcourir.",
    // Répertoire &cible :
    "R\xE9pertoire &cible :",
    "&Parcourir...",
    "Extraire",
    "Annuler")};

// Italian, 0x0410
const ResDialogControl kProgressItalian[] = {PROGRESS_CONTROLS(
    kNarrowCancel,
    "Annulla",
    "Inizializzazione ...")};
const ResDialogControl kTargetItalian[] = {TARGET_CONTROLS(
    "Inserite la directory di destinazione all'interno della quale i file "
    "devono essere estratti. Se preferite scegliete la directory premendo "
    "Sfoglia.",
    "&Directory di destinazione:",
    "&Sfoglia...",
    "Estrai",
    "Annulla")};

// Dutch, 0x0413
const ResDialogControl kProgressDutch[] = {PROGRESS_CONTROLS(
    kWideCancel,
    "Afbreken",
    "Initialisering ...")};
const ResDialogControl kTargetDutch[] = {TARGET_CONTROLS(
    "Voer a.u.b. de directory in, waarin de bestanden uitgepakt moeten worden. "
    "Of selecteer een directory door op Zoeken te klikken.",
    "Doel&directory:",
    "&Zoeken...",
    "Uitpakken",
    "Afbreken")};

// Norwegian (Bokmal), 0x0414
const ResDialogControl kProgressNorwegian[] = {PROGRESS_CONTROLS(
    kNarrowCancel,
    "Avbryt",
    "Initialisering ...")};
const ResDialogControl kTargetNorwegian[] = {TARGET_CONTROLS(
    // Angi målkatalogen der du vil at filene skal pakkes ut. Eller bla deg frem
    // til katalogen ved hjelp av Browse.
    "Angi m\xE5lkatalogen der du vil at filene skal pakkes ut. Eller bla deg "
    "frem til katalogen ved hjelp av Browse.",
    // &Målkatalog:
    "&M\xE5lkatalog:",
    "&Bla gjennom...",
    "Pakk ut",
    "Avbryt")};

#undef PROGRESS_CONTROLS
#undef TARGET_CONTROLS

constexpr ResDialogTemplate ProgressDialog(const char *title,
                                           const ResDialogControl (&controls)[4]) {
    return {kDialogStyle, 0, 0, 0, 250, 84, title, kFontName, kFontPoints, 4, controls};
}

constexpr ResDialogTemplate TargetDialog(const char *title,
                                         const ResDialogControl (&controls)[6]) {
    return {kDialogStyle, 0, 0, 0, 264, 79, title, kFontName, kFontPoints, 6, controls};
}

}  // namespace

const ResDialogTemplate kBuiltinProgressDialogs[RES_LANGUAGE_COUNT] = {
    // Descompresión ...
    ProgressDialog("Descompresi\xF3n ...", kProgressSpanish),
    ProgressDialog("Dekomprimering ...", kProgressDanish),
    ProgressDialog("Dekomprimierung ...", kProgressGerman),
    ProgressDialog("Extracting Files ...", kProgressEnglish),
    ProgressDialog("Extracting Files ...", kProgressFinnish),
    // Décompression ...
    ProgressDialog("D\xE9" "compression ...", kProgressFrench),
    ProgressDialog("Estrazione dei file ...", kProgressItalian),
    ProgressDialog("Decomprimering ...", kProgressDutch),
    ProgressDialog("Extracting Files ...", kProgressNorwegian),
};

const ResDialogTemplate kBuiltinTargetDialogs[RES_LANGUAGE_COUNT] = {
    // Archivo de autodescompresión
    TargetDialog("Archivo de autodescompresi\xF3n", kTargetSpanish),
    TargetDialog("Selvudpakkende fil", kTargetDanish),
    TargetDialog("Selbstentpackendes Archiv", kTargetGerman),
    TargetDialog("Self-Extracting Archive", kTargetEnglish),
    TargetDialog("Self-Extracting Archive", kTargetFinnish),
    TargetDialog("Archive autoextractante", kTargetFrench),
    TargetDialog("Archivio auto scompattante", kTargetItalian),
    TargetDialog("Zelfuitpakkend archief", kTargetDutch),
    TargetDialog("Self-Extracting Archive", kTargetNorwegian),
};
