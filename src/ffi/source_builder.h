#pragma once
// What a TessarySourceBuilder handle holds: the program it grows, one
// statement per builder call. Internal; callers see an opaque pointer.
#include "compiler/source/source_program.h"
#include "tessary/tessary.h"

struct TessarySourceBuilder {
  tessary::SourceProgram program;
};
