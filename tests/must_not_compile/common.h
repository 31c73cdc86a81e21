// The task type every case below misuses one way: a calculator with an entry
// of each kind.
#pragma once

#include <string>

#include "tasking/typed_tasks.h"

struct exchange : tasking::entry_of<int(tasking::in<int>, tasking::out<int>)> {};
struct put : tasking::entry_of<void(int)> {};
struct take : tasking::entry_of<int()> {};
struct ring : tasking::entry_family<2, void()> {};
struct elsewhere : tasking::entry_of<void()> {};  // an entry of another task type
using calculator = tasking::task<exchange, put, take, ring>;
