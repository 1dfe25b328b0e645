// Helpers every stage of the audio chain shares.
#include "audio/chain.h"

namespace orvex {

void Chain_BreakAfterFailure(IConsumer& consumer) {
  // The failure's details stay those the caller reports.
  const VX_ERROR_INFO kept = err_LastInfo();
  (void)consumer.Break();
  err_RestoreLastInfo(kept);
}

}  // namespace orvex
