// The controller: owns the shared store and the workers "t" and "t2", drives
// them through a fixed script of entry calls, writes what the store holds
// twice, waits four seconds, stops both and waits until both have terminated.
#pragma once

void main_procedure();

// Writes the failure report of a failure that escaped main_procedure to
// standard error: a line feed, "raised ", the failure's full name, " : " and
// the message when there is one, and a line feed; character by character,
// with carriage returns dropped.
void report_failure(const char* full_name, const char* message);
