/*
 * Hands the arguments to programMain and returns its exit code unchanged.
 */
#include "quenlor/app/program.h"

int main(int argc, char** argv) { return quenlor::app::programMain(argc, argv); }
