#pragma once
// The switch between the fast computations and the plain ones they replace.
//
// Every fast path in the program gives the same results as a plain form kept
// beside it as the reference. Setting the environment variable VISTREL_PLAIN
// to 1 before a run makes the program take the plain forms throughout: slower,
// and useful to check a result or to rule out a fast path. Any other value,
// or no variable, keeps the fast paths.

// True when VISTREL_PLAIN is "1". The variable is read on the first call and
// the answer kept for the rest of the process, so that one run never mixes the
// two forms.
bool plainPathsRequested();
