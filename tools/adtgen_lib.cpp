/*
 * Builds an ADT file in two stages: first a list of patient records, then the text lines made from
 * them. Randomness comes from small generators seeded with mixes of the seed, a patient index, a
 * hash of the quarter or a running record number, so each part can be reproduced on its own.
 * Identity draws leave the quarter out, while kinds, diagnoses and billing lines include it. Both
 * stages need the same options. Within a generator the order of draws matters: adding or removing
 * one changes the values after it for the same seed.
 */
#include "adtgen.h"

#include <cstdio>
#include <stdexcept>

namespace quenlor::adtgen {
namespace {

// splitmix64: small, fast and the same on every platform.
class Rng {
public:
    explicit Rng(uint64_t seed) : s_(seed) {}
    uint64_t next() {
        uint64_t z = (s_ += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // Returns 0 to n - 1. n must be positive, since zero would divide by zero.
    int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
    // The shift leaves 53 bits and the divisor is 2^53, so the result is at least 0 and below 1. A
    // share of 1.0 therefore always hits and a share of 0.0 never does.
    double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
    // N comes from the array itself, so a table can grow without other edits, but a new length
    // changes which entries an existing seed picks.
    template <class T, size_t N>
    const T& pick(const T (&a)[N]) {
        return a[below(static_cast<int>(N))];
    }

private:
    uint64_t s_;
};

// Derives the seed of a separate stream from two numbers. They are scrambled differently, so
// swapping a and b gives another stream.
uint64_t mix(uint64_t a, uint64_t b) { return Rng(a * 0x2545f4914f6cdd1dull ^ (b + 0x632be59bd9b4e019ull)).next(); }

uint64_t textHash(std::string_view s) {
    uint64_t h = 1469598103934665603ull;
    // The cast keeps bytes above 0x7f from being sign-extended where char is signed, which would
    // change the hash between platforms.
    for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return h;
}

// ISO 8859-15 bytes: \xe4 ä, \xf6 ö, \xfc ü, \xdf ß, \xc4 Ä, \xd6 Ö, \xdc Ü.
const char* const kSurnames[] = {
    "M\xfcller", "Schmidt", "Schneider", "Fischer", "Weber", "Meyer", "Wagner", "Becker", "Schulz", "Hoffmann",
    "Sch\xe4" "fer", "Koch", "Bauer", "Richter", "Klein", "Wolf", "Schr\xf6" "der", "Neumann", "Schwarz",
    "Zimmermann", "Braun", "Kr\xfcger", "Hofmann", "Hartmann", "Lange", "Schmitt", "Werner", "Krause", "Meier",
    "Lehmann", "K\xf6nig", "Walter", "Mayer", "Huber", "Kaiser", "Fuchs", "Peters", "Lang", "Scholz", "M\xf6ller",
    "Wei\xdf", "Jung", "Hahn", "Vogel", "Friedrich", "Keller", "G\xfcnther", "Frank", "Berger", "Winkler", "Roth",
    "Beck", "Lorenz", "Baumann", "Franke", "Albrecht", "Schuster", "Simon", "Ludwig", "B\xf6hm", "Winter", "Kraus",
    "Martin", "Schumacher", "Kr\xe4mer", "Vogt", "Stein", "J\xe4ger", "Otto", "Sommer", "Gro\xdf", "Seidel",
    "Heinrich", "Brandt", "Haas", "Schreiber", "Graf", "Schulte", "Dietrich", "Ziegler", "Kuhn", "K\xfchn", "Pohl",
    "Engel", "Horn", "Busch", "Bergmann", "Thomas", "Voigt", "Sauer", "Arnold", "Wolff", "Pfeiffer", "\xd6zdemir",
    "\xc4rzte-Lindner", "M\xfcller-L\xfc" "denscheid", "O'Brien", "von der Heide", "D\xfc" "rrenm\xe4tt"};
const char* const kFemale[] = {"Anna", "Maria", "Ursula", "Monika", "Petra", "Elisabeth", "Sabine", "Renate",
                               "Helga", "Karin", "Brigitte", "Ingrid", "Erika", "Andrea", "Gisela", "Claudia",
                               "Susanne", "Gabriele", "Christa", "J\xfcrgenine", "Bj\xf6rk", "Hann\xe4", "Zo\xeb",
                               "Lea", "Sophie", "Marie", "Emma", "Mia", "Hannah", "Lena", "Lisa", "Julia"};
const char* const kMale[] = {"Peter", "Michael", "Thomas", "Andreas", "Wolfgang", "Klaus", "J\xfcrgen", "G\xfcnter",
                             "Stefan", "Christian", "Uwe", "Werner", "Horst", "Frank", "Dieter", "Manfred",
                             "Gerhard", "Hans", "Bernd", "Torsten", "J\xf6rg", "Ren\xe9", "Lukas", "Leon",
                             "Finn", "Jonas", "Paul", "Ben", "Elias", "Noah", "Felix", "Maximilian"};
// Literals are split after \xdf and \xe4 where a letter from a to f follows, because a hex escape
// takes in every hex digit after it: "\xdfe" would be read as one oversized character.
const char* const kStreets[] = {"Hauptstr.", "Bahnhofstr.", "Gartenstr.", "Schulstr.", "Dorfstr.", "Bergstr.",
                                "Lindenstr.", "Kirchstr.", "Waldstr.", "Ringstr.", "M\xfchlenweg", "Am Br\xfchl",
                                "Gro\xdf" "e Stra\xdf" "e", "K\xf6nigsallee", "Friedrich-Ebert-Str.",
                                "Stra\xdf" "e des 17. Juni", "Am Sch\xe4" "ferhof", "Siegburger Str."};
// Postcodes are text so that leading zeros survive, as in "04109". Each row keeps a postcode with
// its own town.
const char* const kTowns[][2] = {{"10115", "Berlin"},     {"20095", "Hamburg"},     {"80331", "M\xfcnchen"},
                                 {"50667", "K\xf6ln"},     {"60311", "Frankfurt"},   {"70173", "Stuttgart"},
                                 {"40213", "D\xfcsseldorf"}, {"04109", "Leipzig"},  {"44135", "Dortmund"},
                                 {"45127", "Essen"},       {"28195", "Bremen"},      {"01067", "Dresden"},
                                 {"30159", "Hannover"},    {"90402", "N\xfcrnberg"}, {"47051", "Duisburg"},
                                 {"51105", "K\xf6ln-Poll"}, {"36179", "Bebra"},     {"64283", "Darmstadt"}};
const char* const kKassen[][2] = {{"104212505", "AOK Nordost"},     {"101575519", "Techniker Krankenkasse"},
                                  {"104940005", "BARMER"},          {"105313145", "DAK-Gesundheit"},
                                  {"103501080", "IKK classic"},     {"108310400", "AOK Bayern"},
                                  {"109519005", "KKH Kaufm\xe4nnische"}};
const char* const kDiagnoses[] = {"J06.9",  "I10.90", "E11.90", "M54.5",  "F32.9",  "K21.0",  "J45.9",
                                  "E78.0",  "I25.19", "M17.1",  "N39.0",  "R51",    "Z00.0",  "J20.9",
                                  "K29.7",  "G43.9",  "F41.9",  "E66.09", "M79.1",  "H10.9",  "L30.9",
                                  "B34.9",  "A09.9",  "I48.9",  "E03.9",  "M51.2",  "G30.1",  "C50.9"};
const char* const kPermanent[] = {"I10.90", "E11.90", "E78.0", "J45.9", "I25.19", "E03.9", "M17.1", "F33.1",
                                  "G40.9",  "N18.3",  "I48.9", "E66.09"};
// Repeated entries act as weights: G is drawn five times in eight, V, A and Z once in eight each.
const char* const kCertainty[] = {"G", "G", "G", "G", "G", "V", "A", "Z"};
const char* const kGops[] = {"03000", "03220", "03221", "03230", "03040", "03321", "03330", "32025", "01100",
                             "88999", "80010", "40110"};

// The result is text of exactly n characters and may begin with zeros.
std::string digits(Rng& r, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>('0' + r.below(10)));
    return s;
}

std::string twoDigits(int v) {
    char b[16];
    std::snprintf(b, sizeof b, "%02d", v);
    return b;
}

struct QuarterInfo {
    int q = 1;
    int year = 2026;
    std::string date(Rng& r) const {
        // Quarter 2 gives (2 - 1) * 3 + 1 = 4 plus 0 to 2, so April to June. Days stop at 28 to be
        // valid in every month, February included.
        const int month = (q - 1) * 3 + 1 + r.below(3);
        return std::to_string(year) + twoDigits(month) + twoDigits(1 + r.below(28));
    }
};

QuarterInfo quarterInfo(const std::string& quarter) {
    QuarterInfo qi;
    // "32025" gives quarter 3 of 2025. Another length or first character keeps the defaults,
    // quarter 1 of 2026; stoi throws if the last four characters do not start with a number.
    if (quarter.size() == 5 && quarter[0] >= '1' && quarter[0] <= '4') {
        qi.q = quarter[0] - '0';
        qi.year = std::stoi(quarter.substr(1));
    }
    return qi;
}

// Who a patient is does not depend on the quarter.
GenRecord patientIdentity(const AdtGenOptions& o, int index) {
    // Seeded from the seed and index alone, so calling this again with the same options and index
    // rebuilds the same person. Returning patients rely on that.
    Rng r(mix(o.seed, static_cast<uint64_t>(index)));
    GenRecord p;
    p.patient = index;
    p.patientNumber = std::to_string(1000 + index);
    const int sexRoll = r.below(100);
    // Rolls 0 to 47 give M, 48 to 95 W, 96 and 97 U, 98 D and 99 X.
    p.sex = sexRoll < 48 ? "M" : sexRoll < 96 ? "W" : sexRoll < 98 ? "U" : sexRoll < 99 ? "D" : "X";
    p.surname = r.pick(kSurnames);
    p.firstName = p.sex == "M" ? r.pick(kMale) : r.pick(kFemale);
    const int year = 1930 + r.below(95);
    p.birthDate = std::to_string(year) + twoDigits(1 + r.below(12)) + twoDigits(1 + r.below(28));
    p.insuranceNumber = digits(r, 12);
    const bool card = r.unit() < o.cardShare;
    // Drawn even when the patient gets no card, so changing cardShare leaves the street and town
    // that follow unchanged.
    const std::string cardNumber = std::string(1, static_cast<char>('A' + r.below(26))) + digits(r, 9);
    if (card) p.cardNumber = cardNumber;
    p.street = std::string(r.pick(kStreets)) + " " + std::to_string(1 + r.below(180));
    if (r.below(10) == 0) p.street += static_cast<char>('a' + r.below(4));
    const auto& town = r.pick(kTowns);
    p.postcode = town[0];
    p.town = town[1];
    return p;
}

// Fills in what varies by quarter. The salt must differ for each record, or two records of one
// patient would get the same kind and diagnoses. Diagnoses are appended, so rec should arrive with
// empty lists.
void quarterPart(const AdtGenOptions& o, GenRecord& rec, uint64_t salt) {
    Rng r(mix(mix(o.seed, textHash(o.quarter)), salt));
    const int kindRoll = r.below(10);
    // Rolls 0 to 5 give 0101, 6 and 7 give 0102, 8 gives 0103 and 9 gives 0104.
    rec.kind = kindRoll < 6 ? "0101" : kindRoll < 8 ? "0102" : kindRoll < 9 ? "0103" : "0104";
    for (int i = 0; i < o.diagnosesPerPatient; ++i)
        rec.diagnoses.push_back({r.pick(kDiagnoses), r.pick(kCertainty)});
    for (int i = 0; i < o.permanentPerPatient; ++i) rec.permanent.push_back({r.pick(kPermanent), "G"});
}

class Writer {
public:
    void line(std::string_view field, std::string_view content) {
        // The length counts its own three digits, the four-byte field, the content and CR LF.
        // "con0" in field 8000 gives 3 + 4 + 4 + 2 = 13, so the line starts "0138000con0". Content
        // may have at most 990 bytes. The check comes before any append, so a refused line leaves
        // out unchanged.
        const size_t len = 3 + 4 + content.size() + 2;
        if (field.size() != 4 || len > 999) throw std::invalid_argument("ADT line too long");
        char head[8];
        std::snprintf(head, sizeof head, "%03zu", len);
        out.append(head, 3);
        out.append(field);
        out.append(content);
        out.append("\r\n");
    }
    std::string out;
};

}  // namespace

std::string adtLine(std::string_view field, std::string_view content) {
    Writer w;
    w.line(field, content);
    return w.out;
}

std::vector<GenRecord> generateRecords(const AdtGenOptions& o) {
    std::vector<GenRecord> records;
    // An estimate to spare reallocations: 100 patients with a share of 0.2 reserve 121 places. The
    // vector still grows if more patients return.
    records.reserve(static_cast<size_t>(o.patients * (1.0 + o.returningShare)) + 1);
    // This stream does not use the quarter, so the same patients return at the same places in each
    // quarter.
    Rng order(mix(o.seed, 0xfeedull));
    uint64_t salt = 0;
    for (int i = 0; i < o.patients; ++i) {
        GenRecord rec = patientIdentity(o, i);
        quarterPart(o, rec, salt++);
        records.push_back(std::move(rec));
        // Another case of a patient seen earlier in the same file.
        if (o.returningShare > 0 && order.unit() < o.returningShare) {
            // below(i + 1) gives 0 to i, so the patient just added can be chosen too. The next
            // salt gives this case its own kind and diagnoses.
            GenRecord again = patientIdentity(o, order.below(i + 1));
            quarterPart(o, again, salt++);
            records.push_back(std::move(again));
        }
    }
    return records;
}

std::string renderAdt(const AdtGenOptions& o, const std::vector<GenRecord>& records) {
    const QuarterInfo qi = quarterInfo(o.quarter);
    Rng r(mix(o.seed, textHash(o.quarter) ^ 0xadull));
    Writer w;
    // Only a size guess: the default seven diagnosis pairs reserve 1200 bytes per record plus
    // 4096.
    w.out.reserve(records.size() * static_cast<std::size_t>(1000 + 200 * (o.diagnosesPerPatient + o.permanentPerPatient)) / 2 + 4096);
    // Drawn once, so fields 9103 and 9115 carry the same date.
    const std::string created = qi.date(r);

    w.line("8000", "con0");
    w.line("9103", created);
    w.line("9106", "4");
    w.line("9132", "1");
    w.line("8000", "besa");
    w.line("0201", "991234500");
    w.line("0203", "Gemeinschaftspraxis Dr. M\xfcller & Kollegen");
    w.line("0212", "999999901");
    w.line("0211", "Dr. med. J\xfcrgen M\xfcller");
    w.line("0205", "Marktplatz 3");
    w.line("0215", "36179");
    w.line("0216", "Bebra");
    w.line("0208", "06622 / 12345");
    w.line("8000", "rvsa");
    w.line("0201", "991234500");
    w.line("8000", "adt0");
    w.line("0105", "Y/99/2601/36/999");
    w.line("9212", "ADT0126.01");
    w.line("0102", "Praxissoftware Gener\xe4tor GmbH");
    w.line("0121", "Industriestr. 7");
    w.line("0122", "36179");
    w.line("0123", "Bebra");
    w.line("0103", "ADTGEN");
    w.line("0132", "1.0");
    w.line("9115", created);
    w.line("9204", o.quarter);

    uint64_t n = 0;
    for (const GenRecord& p : records) {
        // Each record has its own stream, so extra draws in one do not shift the next. The offset
        // 0x1000000 keeps these streams apart from those of quarterPart, whose salts count up from
        // 0, for up to 16,777,216 records.
        Rng b(mix(mix(o.seed, textHash(o.quarter)), 0x1000000ull + n++));
        w.line("8000", p.kind);
        w.line("3000", p.patientNumber);
        if (b.below(20) == 0) w.line("3100", "von");
        w.line("3101", p.surname);
        w.line("3102", p.firstName);
        w.line("3103", p.birthDate);
        if (b.below(15) == 0) w.line("3104", "Dr.");
        w.line("3105", p.insuranceNumber);
        if (!p.cardNumber.empty()) w.line("3119", p.cardNumber);
        w.line("3107", p.street);
        w.line("3112", p.postcode);
        w.line("3114", "D");
        w.line("3113", p.town);
        w.line("3116", twoDigits(1 + b.below(20)));
        w.line("3108", std::to_string(1 + b.below(5)));
        w.line("3110", p.sex);
        w.line("4101", o.quarter);
        w.line("4102", qi.date(b));
        const auto& kasse = b.pick(kKassen);
        // Drops the first four digits: "104212505" becomes "12505".
        w.line("4104", std::string(kasse[0]).substr(4));
        w.line("4106", "00");
        // Both dates follow from the quarter's year, so 2026 gives 20250101 here and 20291231 in
        // the next line.
        w.line("4133", std::to_string(qi.year - 1) + "0101");
        w.line("4110", std::to_string(qi.year + 3) + "1231");
        w.line("4111", kasse[0]);
        w.line("4134", kasse[1]);
        w.line("4131", "00");
        w.line("4132", "00");
        w.line("4121", "1");
        w.line("4122", "00");
        w.line("4239", p.kind == "0101" ? "00" : "21");
        w.line("5000", qi.date(b));
        // Three billing codes share the one 5000 date above, and the same code may be drawn twice.
        for (int k = 0; k < 3; ++k) {
            w.line("5001", b.pick(kGops));
            w.line("5098", "991234500");
            w.line("5099", "999999901");
        }
        for (const GenDiagnosis& d : p.diagnoses) {
            w.line("6001", d.code);
            w.line("6003", d.certainty);
        }
        for (const GenDiagnosis& d : p.permanent) {
            w.line("3673", d.code);
            w.line("3674", d.certainty);
        }
    }
    w.line("8000", "adt9");
    w.line("8000", "con9");
    // out is a member, not a local variable, so without the move the return would copy the whole
    // text.
    return std::move(w.out);
}

std::string generateAdt(const AdtGenOptions& options) { return renderAdt(options, generateRecords(options)); }

}  // namespace quenlor::adtgen
