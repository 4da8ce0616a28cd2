// A console of the program's own for output under a debugger that started it without one.
#pragma once

// Creates a console and points standard output and standard error, the engine's included, at it.
void AttachDebugConsole();
