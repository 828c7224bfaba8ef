/*
 * Passes the arguments to the launcher, whose result becomes the exit status.
 */
#include "launcher.hpp"

int main(int argc, char** argv) { return tarvesta_scanner::main(argc, argv); }
