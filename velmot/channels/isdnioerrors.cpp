// The ISDN channel's error texts: its own codes, the CAPI 2.0 info values
// and the network's causes (Q.850 values with bit 7 set, 0x3480 to
// 0x34FF), English and German, each with the prefix that gives its class.
#include "velmot/channels/isdnio.h"

#include <cstring>

namespace {

// One row of the table. The leading prefix of its text (INFO, BUSY, FAIL, CONNECT or ERROR) is
// what GetErrorText turns into the error class, so a row without one gets the other class.
struct ERRORTEXT {
    // Compared after the network-cause adjustment in GetErrorText, so rows for causes must use the
    // values with bit 7 set.
    int Code;
    // A null English text marks the end of the table. Every row before the end needs both texts
    // non-null, because either one can reach strstr.
    char const* English;
    char const* German;
};

// GetErrorText searches this from the top, row after row, on each call, and the first row with the
// code wins. Row order matters only if a code appears twice, and a new row can go anywhere before
// the closing one.
ERRORTEXT const kErrors[] = {
    {0x9000, "CAPI2032.DLL initialization failure", "Fehler bei CAPI2032.DLL Initialisierung"},
    {0x9001, "CAPI_REGISTER failed", "Fehler bei CAPI_REGISTER"},
    {0x9002, "Cannot create DataHandle", "Fehler beim Erzeugen eines DataHandle"},
    {0x9100, "INFO: Calls will be accepted", "INFO: Anrufe werden angenommen"},
    {0x9101, "INFO: Calls will not be accepted", "INFO: Anrufe werden nicht angenommen"},
    {0x9102, "INFO: Incoming call", "INFO: Eingehender Anruf"},
    {0x9103, "INFO: Disconnect", "INFO: Verbindung beendet"},
    {0x9104, "CONNECT: Connection established", "CONNECT: Verbindung aufgebaut"},
    {0x9105, "ERROR: Unknown CAPI command", "ERROR: Unbekannter CAPI Befehl"},
    {0x9106, "ERROR: Connection failed", "ERROR: Fehler beim Verbindungsaufbau"},
    {0x9107, "ERROR: No answer in time", "ERROR: Keine Antwort in der vorgesehenen Zeit"},
    {0x0000, "", ""},
    {0x1101, "ERROR: Illegal application number", "ERROR: Unzulässige Anwendungsnummer"},
    {0x1102, "ERROR: Illegal command or message length", "ERROR: Unzulässiger Befehl oder unzulässige Nachrichtenlänge"},
    {0x1103, "ERROR: Message queue full", "ERROR: Nachrichtenwarteschlange voll"},
    {0x1104, "ERROR: Message queue empty", "ERROR: Nachrichtenwarteschlange leer"},
    {0x1105, "ERROR: Message queue overflow", "ERROR: Überlauf der Nachrichtenwarteschlange"},
    {0x1106, "ERROR: Unknown parameter", "ERROR: Unbekannter Parameter"},
    {0x1107, "ERROR: Internal busy condition error", "ERROR: Interner Belegtfehler"},
    {0x1108, "ERROR: OS-Resource error", "ERROR: Fehler bei Betriebssystem-Ressourcen"},
    {0x1109, "ERROR: CAPI not installed", "ERROR: CAPI nicht installiert"},
    {0x110A, "ERROR: Mode not supported by controller", "ERROR: Modus vom Controller nicht unterstützt"},
    {0x110B, "ERROR: Mode not supported by controller", "ERROR: Modus vom Controller nicht unterstützt"},
    {0x2001, "ERROR: Message not supported", "ERROR: Nachricht nicht unterstützt"},
    {0x2002, "ERROR: Illegal Controller/PLCI/NCCI", "ERROR: Unzulässiger Controller/PLCI/NCCI"},
    {0x2003, "ERROR: Out of PLCI", "ERROR: Keine PLCI mehr frei"},
    {0x2004, "ERROR: Out of NCCI", "ERROR: Keine NCCI mehr frei"},
    {0x2005, "ERROR: Out of listen", "ERROR: Kein Listen mehr frei"},
    {0x2006, "ERROR: Out of fax resources", "ERROR: Keine Fax-Ressourcen mehr frei"},
    {0x2007, "ERROR: Illegal message parameter", "ERROR: Unzulässiger Nachrichtenparameter"},
    {0x3001, "ERROR: B1-Protocol not supported", "ERROR: B1-Protokoll nicht unterstützt"},
    {0x3002, "ERROR: B2-Protocol not supported", "ERROR: B2-Protokoll nicht unterstützt"},
    {0x3003, "ERROR: B3-Protocol not supported", "ERROR: B3-Protokoll nicht unterstützt"},
    {0x3004, "ERROR: B1-Protocol parameter not supported", "ERROR: B1-Protokollparameter nicht unterstützt"},
    {0x3005, "ERROR: B2-Protocol parameter not supported", "ERROR: B2-Protokollparameter nicht unterstützt"},
    {0x3006, "ERROR: B3-Protocol parameter not supported", "ERROR: B3-Protokollparameter nicht unterstützt"},
    {0x3007, "ERROR: B-Protocol combination not supported", "ERROR: B-Protokollkombination nicht unterstützt"},
    {0x3008, "ERROR: NCPI not supported", "ERROR: NCPI nicht unterstützt"},
    {0x3009, "ERROR: CIP value unknown", "ERROR: CIP-Wert unbekannt"},
    {0x300A, "ERROR: Flags not supported", "ERROR: Flags nicht unterstützt"},
    {0x300B, "ERROR: Facility not supported", "ERROR: Dienstmerkmal nicht unterstützt"},
    {0x300C, "ERROR: Data length not supported", "ERROR: Datenlänge nicht unterstützt"},
    {0x300D, "ERROR: Reset procedure not supported", "ERROR: Reset-Verfahren nicht unterstützt"},
    {0x3301, "ERROR: Protocol error layer 1", "ERROR: Protokollfehler Schicht 1"},
    {0x3302, "ERROR: Protocol error layer 2", "ERROR: Protokollfehler Schicht 2"},
    {0x3303, "ERROR: Protocol error layer 3", "ERROR: Protokollfehler Schicht 3"},
    {0x3304, "ERROR: Another application or device got the call",
     "ERROR: Eine andere Anwendung oder ein anderes Gerät hat den Anruf angenommen"},
    {0x3311, "ERROR: Connection not successful", "ERROR: Verbindung nicht erfolgreich"},
    {0x3312, "ERROR: Connection not successful", "ERROR: Verbindung nicht erfolgreich"},
    {0x3313, "ERROR: Disconnect before transfer", "ERROR: Verbindungsende vor der Übertragung"},
    {0x3314, "ERROR: Disconnect during transfer", "ERROR: Verbindungsende während der Übertragung"},
    {0x3315, "ERROR: Disconnect during transfer", "ERROR: Verbindungsende während der Übertragung"},
    {0x3316, "ERROR: Disconnect during transfer", "ERROR: Verbindungsende während der Übertragung"},
    {0x3317, "ERROR: Disconnect during transfer", "ERROR: Verbindungsende während der Übertragung"},
    {0x3318, "ERROR: Disconnect during transfer", "ERROR: Verbindungsende während der Übertragung"},
    {0x3319, "ERROR: Illegal parameter coding", "ERROR: Unzulässige Parameterkodierung"},
    {0x3480, "INFO: Release network", "INFO: Netz gibt frei"},
    {0x3481, "FAIL: Unassigned number", "FAIL: Nummer nicht vergeben"},
    {0x3482, "BUSY: Number not obtainable", "BUSY: Nummer nicht erreichbar"},
    {0x3483, "BUSY: Number not obtainable", "BUSY: Nummer nicht erreichbar"},
    {0x3486, "BUSY: No channel available", "BUSY: Kein Kanal verfügbar"},
    {0x3490, "INFO: Normal call clearing", "INFO: Normales Verbindungsende"},
    {0x3491, "BUSY: User busy", "BUSY: Gegenstelle ist belegt"},
    {0x3492, "BUSY: No user responding", "BUSY: Gegenstelle antwortet nicht"},
    {0x3493, "BUSY: No user responding", "BUSY: Gegenstelle antwortet nicht"},
    {0x3495, "BUSY: Call rejected", "BUSY: Anruf abgewiesen"},
    {0x3496, "FAIL: Number changed", "FAIL: Nummer geändert"},
    {0x349A, "BUSY: Non-selected user clearing", "BUSY: Anruf anderweitig beantwortet"},
    {0x349B, "BUSY: Destination out of order", "BUSY: Ziel außer Betrieb"},
    {0x349C, "FAIL: Invalid number format", "FAIL: Ungültiges Nummernformat"},
    {0x349D, "FAIL: Facility rejected", "FAIL: Dienstmerkmal abgelehnt"},
    {0x349F, "INFO: Normal call clearing", "INFO: Normales Verbindungsende"},
    {0x34A2, "BUSY: No circuit/channel available", "BUSY: Keine Leitung/kein Kanal verfügbar"},
    {0x34A6, "BUSY: Network out of order", "BUSY: Netz außer Betrieb"},
    {0x34A9, "BUSY: Temporary network failure", "BUSY: Vorübergehender Netzfehler"},
    {0x34AA, "BUSY: Equipment congestion", "BUSY: Vermittlung überlastet"},
    {0x34AC, "BUSY: Requested circuit/channel not availble", "BUSY: Angeforderte Leitung/angeforderter Kanal nicht verfügbar"},
    {0x34AF, "FAIL: Resources unavailable", "FAIL: Keine Ressourcen verfügbar"},
    {0x34B2, "FAIL: Requested facility not subscribed", "FAIL: Angefordertes Dienstmerkmal nicht abonniert"},
    {0x34B9, "FAIL: Bearer service not authorized", "FAIL: Übermittlungsdienst nicht erlaubt"},
    {0x34BA, "BUSY: Bearer service not present", "BUSY: Übermittlungsdienst nicht verfügbar"},
    {0x34BF, "BUSY: Service not available", "BUSY: Dienst nicht verfügbar"},
    {0x34C1, "FAIL: Bearer service not implemented", "FAIL: Übermittlungsdienst nicht realisiert"},
    {0x34C5, "FAIL: Requested facility not implemented", "FAIL: Angefordertes Dienstmerkmal nicht realisiert"},
    {0x34C6, "FAIL: Only restricted digital info available", "FAIL: Nur eingeschränkte digitale Information verfügbar"},
    {0x34CF, "FAIL: Service/option not available", "FAIL: Dienst/Option nicht verfügbar"},
    {0x34D1, "FAIL: Invalid call reference", "FAIL: Ungültige Verbindungskennung"},
    {0x34D3, "FAIL: Call identity does not exist", "FAIL: Verbindungsidentität existiert nicht"},
    {0x34D4, "FAIL: Call identity in use", "FAIL: Verbindungsidentität belegt"},
    {0x34D5, "FAIL: Local procedure error", "FAIL: Lokaler Verfahrensfehler"},
    {0x34D6, "FAIL: Call identity does not exist", "FAIL: Verbindungsidentität existiert nicht"},
    {0x34D8, "FAIL: Incompatible destination", "FAIL: Inkompatibles Ziel"},
    {0x34DB, "FAIL: Invalid transit network", "FAIL: Ungültiges Transitnetz"},
    {0x34DF, "FAIL: Local procedure error", "FAIL: Lokaler Verfahrensfehler"},
    {0x34E0, "FAIL: Local procedure error", "FAIL: Lokaler Verfahrensfehler"},
    {0x34E1, "FAIL: Local procedure error", "FAIL: Lokaler Verfahrensfehler"},
    {0x34E2, "FAIL: Local procedure error", "FAIL: Lokaler Verfahrensfehler"},
    {0x34E3, "FAIL: Local procedure error", "FAIL: Lokaler Verfahrensfehler"},
    {0x34E4, "FAIL: Local procedure error", "FAIL: Lokaler Verfahrensfehler"},
    {0x34E6, "FAIL: Local procedure error", "FAIL: Lokaler Verfahrensfehler"},
    {0x34EF, "FAIL: Local procedure error", "FAIL: Lokaler Verfahrensfehler"},
    {0x34FF, "BUSY: Unspecified interworking", "BUSY: Nicht näher bezeichneter Netzübergang"},
    {0xFFFF, nullptr, nullptr},
};

} // namespace

// Returns the text for code, in English when english is non-zero and German otherwise, with the
// class prefix taken off. The class that prefix names goes to *cls when cls is not null. Example:
// 0x3491 gives "User busy" (or "Gegenstelle ist belegt") and BASEIO_ERRCLASS_BUSY.
STRING ISDNIO::GetErrorText(int code, int english, BASEIO_ERROR_CLASS* cls)
{
    // A network cause may come without its bit 7.
    if ((code & 0xFF00) == 0x3400)
        code |= 0x80;
    // Example of the cause adjustment above: 0x3410 becomes 0x3490, and 0x3490 stays as it is, so
    // every code from 0x3400 to 0x34FF looks for its row among 0x3480 to 0x34FF. A code with no
    // row keeps this empty text and ends in the other class.
    char const* text = "";
    // The loop stops at the closing row, whose English text is null. Its code 0xFFFF is never
    // compared, so 0xFFFF finds no text.
    for (ERRORTEXT const* e = kErrors; e->English; ++e) {
        if (e->Code == code) {
            // Any non-zero english picks English; only 0 picks German.
            text = english ? e->English : e->German;
            break;
        }
    }
    // The checks run in this order and each match overwrites the one before, so the last prefix
    // found wins: ERROR beats CONNECT, which beats FAIL, BUSY and INFO. The order decides only for
    // a text that holds two of them.
    BASEIO_ERROR_CLASS c = BASEIO_ERRCLASS_OTHER;
    if (strstr(text, "INFO: "))
        c = BASEIO_ERRCLASS_INFO;
    if (strstr(text, "BUSY: "))
        c = BASEIO_ERRCLASS_BUSY;
    if (strstr(text, "FAIL: "))
        c = BASEIO_ERRCLASS_FAILURE;
    // Searched without the colon and space, so a text with the capital word CONNECT anywhere in it
    // counts as connect, unless ERROR also matches.
    if (strstr(text, "CONNECT"))
        c = BASEIO_ERRCLASS_CONNECT;
    if (strstr(text, "ERROR: "))
        c = BASEIO_ERRCLASS_ERROR;
    // The class is worked out even when cls is null and only the text is wanted.
    if (cls)
        *cls = c;
    // The text without its class prefix.
    std::string t = text;
    // Each prefix is removed wherever it appears, not only at the start. Here "CONNECT: " carries
    // its colon and space, unlike the class check. Example: "ERROR: Out of NCCI" becomes "Out of
    // NCCI".
    for (char const* prefix : {"INFO: ", "BUSY: ", "FAIL: ", "CONNECT: ", "ERROR: "}) {
        size_t at;
        // find starts again from the beginning after each erase, so a prefix that an erase forms
        // from the pieces left around it is taken out as well.
        while ((at = t.find(prefix)) != std::string::npos)
            t.erase(at, strlen(prefix));
    }
    // Passed to STRING marked as UTF-8. The German texts hold letters outside ASCII, so the
    // table's strings have to stay in that encoding.
    return STRING(t.c_str(), UNICODE_CPUTF8);
}
