// The process entry (main/program_entry.h has its steps). Arguments,
// environment and standard input are never read.

#include "main/program_entry.h"

int main() {
  return run_program();
}
