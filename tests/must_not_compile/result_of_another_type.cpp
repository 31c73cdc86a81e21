// expect: conversion from .*int.* to
#include "common.h"

void misuse(const calculator& c) {
  std::string result = c.call<take>();
}
