/* The result header seen by a C99 application, next to the acoustic-model
 * header whose transcription record it names: the sizes of its records as
 * C lays them out. Read by result_header_test.cpp. */
#include "orvex/vx_acmod.h"
#include "orvex/vx_result.h"

size_t vx_result_c99_sizes(size_t* sizes);

size_t vx_result_c99_sizes(size_t* sizes) {
  VX_TRANSCRIPTION* t = NULL;
  VX_ERROR (*fetch)(VX_HOBJ, VX_TRANSCRIPTION**) = vx_UswResultFetchTranscription;
  (void)t;
  (void)fetch;
  sizes[0] = sizeof(VX_NBESTWORD);
  sizes[1] = sizeof(VX_NBESTHYPOTHESIS);
  sizes[2] = sizeof(VX_USERID);
  sizes[3] = sizeof(VX_TAGENTRY);
  sizes[4] = sizeof(VX_SPELLEDLETTERS_LETTER);
  sizes[5] = sizeof(VX_SPELLEDLETTERS_SEGMENT);
  return 6;
}
