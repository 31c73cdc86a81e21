// expect: the accept body does not take this entry's parameters
#include "common.h"

void misuse(calculator::server& self) {
  self.accept<put>([](const std::string&) {});
}
