#pragma once
// The parts of the record walk that need no database: the record buffers,
// what each line sets off, the progress value, the birth-date turn and sex
// mapping of a new patient, and the random numbers of the site row.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace quenlor::import {

// A text of at most N bytes; assigning a longer one keeps its first N.
template <size_t N>
class FixedText {
    static_assert(N > 0 && N < 256);

public:
    static constexpr size_t width = N;
    void assign(std::string_view s) {
        len_ = static_cast<uint8_t>(s.size() < N ? s.size() : N);
        if (len_) std::memmove(buf_, s.data(), len_);
    }
    void clear() { len_ = 0; }
    bool empty() const { return len_ == 0; }
    std::string_view view() const { return {buf_, len_}; }

private:
    char buf_[N];
    uint8_t len_ = 0;
};

// One patient record's fields, emptied at every record start.
struct RecordBuffers {
    FixedText<40> surname;          // 3101
    FixedText<30> firstName;        // 3102
    FixedText<30> birthDate;        // 3103
    FixedText<15> insuranceNumber;  // 3105
    FixedText<50> cardNumber;       // 3119
    FixedText<80> street;           // 3107
    FixedText<5> postcode;          // 3112
    FixedText<40> town;             // 3113
    FixedText<1> sex;               // 3110
    FixedText<10> diagnosisCode;    // 6001
    FixedText<10> permanentCode;    // 3673
    void clear();
};

// What one row of the walk sets off.
enum class LineEffect {
    EndOfWalk,           // content "adt9", whatever the field
    RecordStart,         // field "8000": buffers emptied, no progress
    Buffered,            // a patient or code field filled its buffer
    Quarter,             // "4101": quarter step, then patient resolution
    Diagnosis,           // "6003"
    PermanentDiagnosis,  // "3674"
    Nothing,             // any other field
};

// Applies one row to the buffers and says what it sets off.
LineEffect applyLine(std::string_view fieldId, std::string_view content, RecordBuffers& buffers);

// truncate(100 / n * i), in double precision; n > 0.
int progressValue(size_t i, size_t n);

// Year-first JJJJMMTT to TTMMJJJJ, taking only the characters that exist.
std::string turnBirthDate(std::string_view date);
// "M" -> "1", "W" -> "2", "U" -> "0", anything else unchanged.
std::string_view mapSex(std::string_view sex);
// The sex field holds one capital letter A to Z.
bool sexIsCapitalLetter(std::string_view sex);

// Random numbers of the site row: a 32-bit linear congruential state, seeded
// anew from a high-resolution clock before every draw.
uint32_t drawBelow(uint32_t& state, uint32_t bound);
uint32_t highResolutionSeed();
inline uint32_t seededDrawBelow(uint32_t bound) {
    uint32_t state = highResolutionSeed();
    return drawBelow(state, bound);
}

}  // namespace quenlor::import
