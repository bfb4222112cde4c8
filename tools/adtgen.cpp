// quenlor-adtgen --seed N --patients N [--quarter QJJJJ] [--diagnoses N]
//                [--permanent N] [--returning SHARE] [--cards SHARE] > file
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "adtgen.h"

namespace {

// Ends the process with status 2, so callers need no return after it; failures in generating or
// writing end with status 1 instead.
[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: quenlor-adtgen --seed N --patients N [--quarter QJJJJ] [--diagnoses N] [--permanent N]\n"
                 "                      [--returning SHARE] [--cards SHARE] > file\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    quenlor::adtgen::AdtGenOptions o;
    bool haveSeed = false, havePatients = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Each option takes a value, so a last argument without one, such as a lone --help, ends
        // here before argv is read past its end.
        if (i + 1 >= argc) usage();
        const char* v = argv[++i];
        char* end = nullptr;
        if (a == "--seed") {
            o.seed = std::strtoull(v, &end, 10);
            haveSeed = true;
        } else if (a == "--patients") {
            o.patients = static_cast<int>(std::strtol(v, &end, 10));
            havePatients = true;
        } else if (a == "--diagnoses") {
            o.diagnosesPerPatient = static_cast<int>(std::strtol(v, &end, 10));
        } else if (a == "--permanent") {
            o.permanentPerPatient = static_cast<int>(std::strtol(v, &end, 10));
        } else if (a == "--returning") {
            o.returningShare = std::strtod(v, &end);
        } else if (a == "--cards") {
            o.cardShare = std::strtod(v, &end);
        } else if (a == "--quarter") {
            o.quarter = v;
            // A quarter is text and has no number parser to set end. Pointing end at the
            // terminator lets it pass the shared check below, which still refuses an empty value
            // because end equals v.
            end = const_cast<char*>(v + std::strlen(v));
        } else {
            usage();
        }
        // Refuses values with no number at all (end == v) and values with trailing characters, so
        // "12x" is not read as 12.
        if (!end || *end != '\0' || end == v) usage();
    }
    if (!haveSeed || !havePatients || o.patients < 0 || o.diagnosesPerPatient < 0 || o.permanentPerPatient < 0)
        usage();
    try {
        // The text is complete before the first byte goes out, so an exception during generation
        // leaves standard output empty.
        const std::string text = quenlor::adtgen::generateAdt(o);
        size_t done = 0;
        while (done < text.size()) {
            // write may accept fewer bytes than offered, for example into a pipe, so the loop
            // resumes at done until the whole text is out.
            const ssize_t n = ::write(1, text.data() + done, text.size() - done);
            if (n < 0) {
                std::perror("quenlor-adtgen: write");
                return 1;
            }
            done += static_cast<size_t>(n);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quenlor-adtgen: %s\n", e.what());
        return 1;
    }
    return 0;
}
