/* The version macros of the public header agree with the project's version,
 * which the build passes in as TESSARY_EXPECTED_VERSION_*; they work in the
 * preprocessor, and the string spells the three numbers. */
#include <stdio.h>
#include <string.h>

#include "tessary/tessary.h"

/* Two-level stringizing makes the argument expand before `#` applies, so
   TESSARY_TEST_STR(TESSARY_VERSION_MAJOR) yields the number itself, not the macro's name. */
#define TESSARY_TEST_STR2(x) #x
#define TESSARY_TEST_STR(x) TESSARY_TEST_STR2(x)

#if !defined(TESSARY_VERSION) || TESSARY_VERSION != TESSARY_VERSION_MAJOR * 10000 + TESSARY_VERSION_MINOR * 100 + TESSARY_VERSION_PATCH
#error "TESSARY_VERSION does not combine the three version numbers"
#endif

int main(void) {
  int failures = 0;
  /* Adjacent string literals join at compile time, so numbers 1, 2 and 3 spell "1.2.3". */
  const char* spelled = TESSARY_TEST_STR(TESSARY_VERSION_MAJOR) "." TESSARY_TEST_STR(
      TESSARY_VERSION_MINOR) "." TESSARY_TEST_STR(TESSARY_VERSION_PATCH);
  if (TESSARY_VERSION_MAJOR != TESSARY_EXPECTED_VERSION_MAJOR || TESSARY_VERSION_MINOR != TESSARY_EXPECTED_VERSION_MINOR ||
      TESSARY_VERSION_PATCH != TESSARY_EXPECTED_VERSION_PATCH) {
    fprintf(stderr, "header version %d.%d.%d, project version %d.%d.%d\n", TESSARY_VERSION_MAJOR,
            TESSARY_VERSION_MINOR, TESSARY_VERSION_PATCH, TESSARY_EXPECTED_VERSION_MAJOR,
            TESSARY_EXPECTED_VERSION_MINOR, TESSARY_EXPECTED_VERSION_PATCH);
    ++failures;
  }
  /* The string has to match both the project's version string and the one spelled from the
     header's own numbers. */
  if (strcmp(TESSARY_VERSION_STRING, TESSARY_EXPECTED_VERSION_STRING) != 0 || strcmp(TESSARY_VERSION_STRING, spelled) != 0) {
    fprintf(stderr, "TESSARY_VERSION_STRING is \"%s\"; expected \"%s\" (the numbers spell \"%s\")\n",
            TESSARY_VERSION_STRING, TESSARY_EXPECTED_VERSION_STRING, spelled);
    ++failures;
  }
  /* This repeats the preprocessor check, but against the project's numbers: version 1.2.3 must
     give 10203. */
  if (TESSARY_VERSION != TESSARY_EXPECTED_VERSION_MAJOR * 10000 + TESSARY_EXPECTED_VERSION_MINOR * 100 + TESSARY_EXPECTED_VERSION_PATCH) {
    fprintf(stderr, "TESSARY_VERSION is %d\n", TESSARY_VERSION);
    ++failures;
  }
  /* Every failed check has printed its own line, so the exit status is 1 if any of the three
     checks failed. */
  return failures == 0 ? 0 : 1;
}
