// Entry point of the quintrel program.
#include "driver/driver.h"

int main(int argc, char** argv) { VHsup_RunDriver(argc, argv); }
