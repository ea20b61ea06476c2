#pragma once

// Hands the oscillators and the LFO the tables the build summed, so that
// the program's start does not sum them again. Call before the first
// instrument is built. Returns false, and changes nothing, when the linked
// tables do not have the sizes this build expects.
bool useBuiltTables();
