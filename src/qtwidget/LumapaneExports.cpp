// liblumapane's own translation unit. Everything the library contains comes
// from the static libraries it carries whole; the linker needs at least one
// source of the target's own.
