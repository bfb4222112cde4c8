#pragma once
// Writes realistic ADT billing files from a seed, for tests and the benchmark.
// The same seed gives the same patients in every quarter; the quarter only
// changes dates, billing lines and diagnoses.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quenlor::adtgen {

struct AdtGenOptions {
    uint64_t seed = 1;
    int patients = 100;             // distinct patients, one record each
    int diagnosesPerPatient = 5;    // "6001"/"6003" pairs per record
    int permanentPerPatient = 2;    // "3673"/"3674" pairs per record
    double returningShare = 0.0;    // extra records of a patient already in the file, per patient
    double cardShare = 0.8;         // patients with a health card ("3119")
    std::string quarter = "12026";  // QJJJJ
};

struct GenDiagnosis {
    std::string code;       // ICD-10
    std::string certainty;  // G, V, A, Z
};

struct GenRecord {
    std::string kind;  // record kind: 0101 to 0104
    int patient = 0;   // index of the patient, 0-based
    std::string patientNumber, surname, firstName, birthDate, insuranceNumber, cardNumber, street, postcode, town,
        sex;
    std::vector<GenDiagnosis> diagnoses, permanent;
};

// The patient records of one file, in file order.
std::vector<GenRecord> generateRecords(const AdtGenOptions& options);
// The whole file for these records: header, records, "adt9" and "con9".
std::string renderAdt(const AdtGenOptions& options, const std::vector<GenRecord>& records);
std::string generateAdt(const AdtGenOptions& options);

// One line: three-digit length (CR LF included), field identifier, content, CR LF.
std::string adtLine(std::string_view field, std::string_view content);

}  // namespace quenlor::adtgen
