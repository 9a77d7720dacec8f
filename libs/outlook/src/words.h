/*
 * Holds data only: parallel English and German arrays of string literals, with no code that reads
 * them here. Each array is inline constexpr, so every file that includes the header shares one
 * definition, and its size comes from its initializer, so std::size gives its count. The two
 * arrays of a pair need not hold the same number of entries. Most German entries contain non-ASCII
 * letters, long compounds or both. The subject and sentence arrays carry braced one-letter markers
 * that nothing in this header fills in.
 */
#pragma once
// Word stock of the mail generator, English and German.

namespace tamsel::outlook::detail::words {

// 40 given names, all printable ASCII, so header_word returns any of them unchanged.
inline constexpr const char* kFirstEn[] = {
    "James",   "Mary",      "Robert",  "Patricia", "John",    "Jennifer", "Michael", "Linda",
    "David",   "Elizabeth", "William", "Barbara",  "Richard", "Susan",    "Joseph",  "Jessica",
    "Thomas",  "Sarah",     "Charles", "Karen",    "Daniel",  "Nancy",    "Matthew", "Lisa",
    "Anthony", "Betty",     "Mark",    "Sandra",   "Steven",  "Ashley",   "Priya",   "Wei",
    "Olivia",  "Noah",      "Emma",    "Liam",     "Chloe",   "Ethan",    "Zoe",     "Lucas"};
// 35 surnames. One contains an apostrophe, which stays inside header_word's plain range of 32 to
// 126 and which html_escape leaves as it is.
inline constexpr const char* kLastEn[] = {
    "Smith",  "Johnson", "Williams", "Brown",  "Jones",  "Garcia", "Miller",
    "Davis",  "Wilson",  "Anderson", "Taylor", "Thomas", "Moore",  "Jackson",
    "Martin", "Lee",     "Thompson", "White",  "Harris", "Clark",  "Lewis",
    "Walker", "Hall",    "Young",    "King",   "Wright", "Scott",  "Green",
    "Baker",  "Adams",   "O'Brien",  "Nguyen", "Patel",  "Chen",   "Kowalski"};
// 35 given names, many with umlauts and two joined by hyphens. A single byte outside printable
// ASCII is enough to send a whole header value through header_word's base64 words.
inline constexpr const char* kFirstDe[] = {
    "Jürgen",     "Sören",  "Björn",   "Käthe",      "Günter",    "Jörg",    "Uwe",
    "Heike",      "Sabine", "Klaus",   "Katrin",     "Ute",       "Stefan",  "Petra",
    "Matthias",   "Anja",   "Andreas", "Birgit",     "Frank",     "Susanne", "Lena",
    "Maximilian", "Sophie", "Lukas",   "Marie",      "Felix",     "Hannah",  "Jonas",
    "Lea",        "Tobias", "Dörte",   "Hans-Peter", "Anna-Lena", "Gisela",  "Mehmet"};
// 35 surnames, with ß, umlauts, a capital Ö and one two-word name that contains a space. So spaces
// and multibyte letters can sit in the middle of a name.
inline constexpr const char* kLastDe[] = {
    "Müller", "Schmidt", "Schneider",   "Fischer", "Weber",   "Meyer",      "Wagner",
    "Becker", "Schulz",  "Hoffmann",    "Schäfer", "Koch",    "Bauer",      "Richter",
    "Klein",  "Wolf",    "Schröder",    "Neumann", "Schwarz", "Zimmermann", "Braun",
    "Krüger", "Hofmann", "Hartmann",    "Lange",   "Weiß",    "Groß",       "Köhler",
    "Jäger",  "Böhm",    "Straßburger", "Fuß",     "Günther", "Öztürk",     "von Düsterloh"};
// 8 domains, all lowercase ASCII.
inline constexpr const char* kDomainsEn[] = {"contoso.com",     "fabrikam.com", "example.com",
                                             "northwind.co.uk", "tailspin.io",  "gmail.com",
                                             "outlook.com",     "adatum.net"};
// 8 domains, matching the English count. Some have hyphens inside a label; all are ASCII even
// though the set is German.
inline constexpr const char* kDomainsDe[] = {
    "beispiel.de", "firma-mueller.de",          "web.de",    "gmx.de",
    "t-online.de", "stadtwerke-musterstadt.de", "posteo.de", "uni-musterstadt.de"};

// 20 lowercase topics with no markers of their own. One contains a digit sequence.
inline constexpr const char* kTopicsEn[] = {
    "quarterly budget", "product launch",    "server migration",     "marketing plan",
    "team offsite",     "hiring pipeline",   "customer feedback",    "release notes",
    "security audit",   "travel expenses",   "website redesign",     "contract renewal",
    "board meeting",    "sales forecast",    "onboarding checklist", "database backup",
    "invoice 4711",     "API documentation", "conference talk",      "office move"};
// 20 topics, some of them phrases with spaces. Several are single compounds of 30 or more letters
// with no space at which a line could break.
inline constexpr const char* kTopicsDe[] = {"Nebenkostenabrechnung",
                                            "Projektbesprechung",
                                            "Steuererklärung",
                                            "Umbau der Küche",
                                            "Jahresabschluss",
                                            "Urlaubsplanung",
                                            "Kraftfahrzeughaftpflichtversicherung",
                                            "Betriebsausflug",
                                            "Rechnungsprüfung",
                                            "Angebot für die Gartengestaltung",
                                            "Übergabeprotokoll",
                                            "Arbeitszeiterfassung",
                                            "Mieterhöhung",
                                            "Elternabend",
                                            "Fußballtraining",
                                            "Donaudampfschifffahrtsgesellschaft",
                                            "Grundstücksverkehrsgenehmigung",
                                            "Geschäftsführerbesprechung",
                                            "Weihnachtsfeier",
                                            "Heizungsablesung"};

// 10 subject templates, each with exactly one {T}. One opens with a bracketed tag and one contains
// an apostrophe.
inline constexpr const char* kSubjectsEn[] = {"{T}",
                                              "Question about the {T}",
                                              "Update: {T}",
                                              "{T} - next steps",
                                              "Draft {T} for review",
                                              "Reminder: {T}",
                                              "FYI {T}",
                                              "Meeting about the {T}",
                                              "[Action required] {T}",
                                              "Notes from today's {T} call"};
// 10 templates, each with exactly one {T}. One joins its parts with an en dash, so that subject is
// non-ASCII even when the topic is plain ASCII.
inline constexpr const char* kSubjectsDe[] = {"{T}",
                                              "Frage zur {T}",
                                              "Aktueller Stand: {T}",
                                              "{T} – nächste Schritte",
                                              "Entwurf {T}",
                                              "Erinnerung: {T}",
                                              "Kurze Rückfrage wegen {T}",
                                              "Termin {T}",
                                              "Unterlagen {T}",
                                              "Protokoll {T}"};

// 16 singular nouns, all lowercase ASCII.
inline constexpr const char* kNounsEn[] = {"report",   "spreadsheet", "presentation", "proposal",
                                           "schedule", "invoice",     "contract",     "estimate",
                                           "roadmap",  "dashboard",   "prototype",    "checklist",
                                           "summary",  "agenda",      "budget",       "timeline"};
// 20 nouns, fewer than half of them pure ASCII. They include compounds with ß and with more than
// one umlaut.
inline constexpr const char* kNounsDe[] = {"Rechnung",
                                           "Tabelle",
                                           "Präsentation",
                                           "Übersicht",
                                           "Zusammenfassung",
                                           "Vereinbarung",
                                           "Stellungnahme",
                                           "Kostenschätzung",
                                           "Bestätigung",
                                           "Genehmigung",
                                           "Tagesordnung",
                                           "Abrechnung",
                                           "Bescheinigung",
                                           "Lieferscheinnummer",
                                           "Straßenbaumaßnahme",
                                           "Versicherungsbestätigung",
                                           "Hausratversicherung",
                                           "Bürgersprechstunde",
                                           "Müllabfuhrgebühren",
                                           "Größenänderung"};
// Five working days, Monday to Friday; no weekend day appears.
inline constexpr const char* kWeekdaysEn[] = {"Monday", "Tuesday", "Wednesday", "Thursday",
                                              "Friday"};
// The same five days in German, in the same order, so one index picks the same day in both lists.
inline constexpr const char* kWeekdaysDe[] = {"Montag", "Dienstag", "Mittwoch", "Donnerstag",
                                              "Freitag"};
// Six adjectives, all ASCII.
inline constexpr const char* kAdjEn[] = {"final",       "revised",  "updated",
                                         "preliminary", "detailed", "short"};
// Six adjectives, each ending in -e; three of them contain an umlaut.
inline constexpr const char* kAdjDe[] = {"endgültige", "überarbeitete", "aktuelle",
                                         "vorläufige", "ausführliche",  "kurze"};

// 18 sentences using the markers {N}, {A}, {T} and {W}; one uses {K}, and three have no marker at
// all. Several exceed 76 characters, which is more than one quoted-printable line holds.
inline constexpr const char* kSentencesEn[] = {
    "Could you please send me the {N} by {W}?",
    "I have attached the {A} {N} for the {T}.",
    "Let's discuss the {N} in our meeting on {W}.",
    "The {A} {N} is ready for review.",
    "Thanks for the quick turnaround on the {N}.",
    "I am not sure the numbers in the {N} add up; can we go through them together?",
    "We still need sign-off from legal before we can share the {N} with the customer.",
    "Please find my comments inline below.",
    "As discussed, the deadline for the {T} moves to {W}.",
    "I will be out of the office until {W}, so please reach out to the team in the meantime.",
    "Can we push our call about the {T} by thirty minutes?",
    "The {N} looks good to me, just a few minor changes on page 3.",
    "Sorry for the delay, I only saw your message this morning.",
    "Let me know if you need anything else from my side.",
    "We ran the numbers again and the {N} is about 12% over budget.",
    "Here is the link to the shared folder: https://intranet.example.com/projects/{K}",
    "Who owns the {N} going forward?",
    "Great work everyone on getting the {T} done on time!"};
// 20 sentences, two more than the English list. None uses {K}, and six have no marker. En dashes,
// ß and umlauts occur throughout, and several run close to or past 90 characters.
inline constexpr const char* kSentencesDe[] = {
    "Könntest du mir bitte die {N} bis {W} schicken?",
    "Anbei die {A} {N} zur {T}.",
    "Lass uns die {N} am {W} in der Besprechung durchgehen.",
    "Die {A} {N} liegt jetzt zur Prüfung vor.",
    "Vielen Dank für die schnelle Rückmeldung zur {N}.",
    "Ich bin mir nicht sicher, ob die Zahlen in der {N} stimmen – können wir das gemeinsam prüfen?",
    "Für die {T} brauchen wir noch die Unterschrift der Geschäftsführung.",
    "Meine Anmerkungen stehen unten im Text.",
    "Wie besprochen verschiebt sich die Frist für die {T} auf {W}.",
    "Ich bin bis {W} nicht im Büro; in dringenden Fällen wende dich bitte an das Sekretariat.",
    "Können wir unser Telefonat über die {T} um eine halbe Stunde verschieben?",
    "Die {N} sieht gut aus, nur auf Seite 3 gibt es ein paar Kleinigkeiten.",
    "Entschuldige die späte Antwort, ich habe deine Nachricht erst heute früh gesehen.",
    "Gib mir Bescheid, falls du noch etwas von mir brauchst.",
    "Die Straßenbahnhaltestelle vor dem Büro ist wegen Bauarbeiten bis {W} gesperrt.",
    "Die Kostenübernahmeerklärung für die {T} ist heute gekommen.",
    "Wer kümmert sich künftig um die {N}?",
    "Schöne Grüße auch an die Kolleginnen und Kollegen, und danke für die großartige Arbeit!",
    "Bitte beachtet die geänderten Öffnungszeiten während der Weihnachtsfeiertage.",
    "Das Gemüse für das Grillfest am Wochenende besorge ich, die Würstchen bringt Jörg mit."};

// Six file names, all ASCII, each with a single dot before its extension.
inline constexpr const char* kAttachmentsEn[] = {
    "report.pdf", "budget_2021.xlsx", "slides.pptx", "notes.txt", "photo.jpg", "contract_v3.docx"};
// Six file names, two of them with non-ASCII letters, so a header carrying one of those names
// fails header_word's plain check.
inline constexpr const char* kAttachmentsDe[] = {
    "Angebot.pdf",        "Nebenkostenabrechnung_2020.pdf",
    "Protokoll.docx",     "Übersicht_Größen.xlsx",
    "Foto_Baustelle.jpg", "Rechnung_4711.pdf"};

}  // namespace tamsel::outlook::detail::words
