// expect: deleted function.*operator new
#include "common.h"

tasking::scope* misuse() {
  return new tasking::scope;
}
