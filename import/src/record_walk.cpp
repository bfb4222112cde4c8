/*
 * Decides what a single ADT row does, leaving every database step to the caller. applyLine copies
 * patient and code fields into buffers the caller keeps between rows, and returns an effect for
 * the rows that call for action. The remaining functions are independent helpers for progress, the
 * birth date and sex of a new patient, and random numbers.
 */
#include "quenlor/import/record_walk.h"

#include <time.h>

namespace quenlor::import {
namespace {

// Packs four characters into one number, first character highest, so that identifiers can be case
// labels: "4101" becomes 0x34313031. The array size of 5 admits only four-character literals.
constexpr uint32_t code(const char (&s)[5]) {
    return static_cast<uint32_t>(static_cast<unsigned char>(s[0])) << 24 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[1])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[2])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[3]));
}

// The same packing at run time; the two must agree or no case matches. Reads four characters
// unchecked, so the caller tests the length first.
uint32_t code(std::string_view id) {
    return static_cast<uint32_t>(static_cast<unsigned char>(id[0])) << 24 |
           static_cast<uint32_t>(static_cast<unsigned char>(id[1])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(id[2])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(id[3]));
}

}  // namespace

// A field added to RecordBuffers must be added here too, or its value passes from one patient to
// the next.
void RecordBuffers::clear() {
    surname.clear();
    firstName.clear();
    birthDate.clear();
    insuranceNumber.clear();
    cardNumber.clear();
    street.clear();
    postcode.clear();
    town.clear();
    sex.clear();
    diagnosisCode.clear();
    permanentCode.clear();
}

LineEffect applyLine(std::string_view fieldId, std::string_view content, RecordBuffers& b) {
    if (content == "adt9") return LineEffect::EndOfWalk;
    // Only four-character identifiers can match; shorter ones are no field we know.
    if (fieldId.size() != 4) return LineEffect::Nothing;
    // A field that occurs twice in a record overwrites its buffer, so the last one counts.
    switch (code(fieldId)) {
    case code("8000"): b.clear(); return LineEffect::RecordStart;
    case code("3101"): b.surname.assign(content); return LineEffect::Buffered;
    case code("3102"): b.firstName.assign(content); return LineEffect::Buffered;
    case code("3103"): b.birthDate.assign(content); return LineEffect::Buffered;
    case code("3105"): b.insuranceNumber.assign(content); return LineEffect::Buffered;
    case code("3119"): b.cardNumber.assign(content); return LineEffect::Buffered;
    case code("3107"): b.street.assign(content); return LineEffect::Buffered;
    case code("3112"): b.postcode.assign(content); return LineEffect::Buffered;
    case code("3113"): b.town.assign(content); return LineEffect::Buffered;
    case code("3110"): b.sex.assign(content); return LineEffect::Buffered;
    case code("4101"): return LineEffect::Quarter;
    case code("6001"): b.diagnosisCode.assign(content); return LineEffect::Buffered;
    case code("6003"): return LineEffect::Diagnosis;
    case code("3673"): b.permanentCode.assign(content); return LineEffect::Buffered;
    case code("3674"): return LineEffect::PermanentDiagnosis;
    default: return LineEffect::Nothing;
    }
}

int progressValue(size_t i, size_t n) {
    // Row 1 of 3 gives 33. Integer division would yield 0 for each file of more than 100 lines.
    return static_cast<int>(100.0 / static_cast<double>(n) * static_cast<double>(i));
}

std::string turnBirthDate(std::string_view d) {
    // substr throws when it starts past the end, hence the test: "198002" gives "021980" with no
    // day.
    auto part = [&](size_t from, size_t count) { return from < d.size() ? d.substr(from, count) : std::string_view{}; };
    std::string out;
    out.reserve(8);
    out.append(part(6, 2));
    out.append(part(4, 2));
    out.append(part(0, 4));
    return out;
}

// An unmatched value comes back as a view of the argument and lives only as long as it does.
std::string_view mapSex(std::string_view sex) {
    if (sex == "M") return "1";
    if (sex == "W") return "2";
    if (sex == "U") return "0";
    return sex;
}

bool sexIsCapitalLetter(std::string_view sex) { return !sex.empty() && sex[0] >= 'A' && sex[0] <= 'Z'; }

uint32_t drawBelow(uint32_t& state, uint32_t bound) {
    // Unsigned overflow is intended here: it is the generator's modulo 2^32.
    state = state * 134775813u + 1u;
    // Scales the state instead of taking a remainder, so the result stays below the bound: state
    // 2^31 with bound 16000000 gives 8000000.
    return static_cast<uint32_t>((static_cast<uint64_t>(state) * bound) >> 32);
}

uint32_t highResolutionSeed() {
    timespec ts{};
    // The cast keeps the low 32 bits, the part that changes fastest.
    if (clock_gettime(CLOCK_MONOTONIC_RAW, &ts) == 0)
        return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec));
    // No high-resolution clock: milliseconds since the system started.
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

}  // namespace quenlor::import
