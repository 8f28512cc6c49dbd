// Comparing the words of a command line and the names of files and settings.
#pragma once

// The whole of both texts, ASCII letters compared without regard to case;
// every other byte as it is.
bool equal_ignoring_case(const char* a, const char* b);
