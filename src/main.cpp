// floppyset: the command-line runner (src/runner).
#include <clocale>
#include <string>
#include <vector>

#include "runner/run.h"

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  return pc::runner::Main(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
