/*
 * Checks how errors are made, recorded and passed on. A generator returns a code that contains its
 * kind and also fills a last-error record with the details, so a test makes an error and reads the
 * record before making the next one. The later tests cover the text added at a public function's
 * boundary and the two ways of handling errors in sequence: returning at the first failure, or
 * going on and keeping the first.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/error.h"

namespace orvex {

namespace {

// Holds a function instead of a finished Error, because making the error is what fills the
// last-error record. Errors built while the table is set up would overwrite one another's details.
struct KindCase {
  Error (*make)();
  uint32_t kind;
};

TEST(Error, EveryGeneratorHasItsKindAndDetails) {
  const KindCase cases[] = {
      {[] { return err_GenerateErrorArg("phCAsr"); }, VX_ERRKIND_ARG},
      {[] { return err_GenerateErrorData("bad"); }, VX_ERRKIND_DATA},
      {[] { return err_GenerateErrorState(7); }, VX_ERRKIND_STATE},
      {[] { return err_GenerateErrorStateInUse(); }, VX_ERRKIND_STATE_IN_USE},
      {[] { return err_GenerateErrorVersion(1, 2); }, VX_ERRKIND_VERSION},
      {[] { return err_GenerateErrorInternal(); }, VX_ERRKIND_INTERNAL},
      {[] { return err_GenerateErrorNotSupported("x"); }, VX_ERRKIND_NOT_SUPPORTED},
      {[] { return err_GenerateErrorLimit("x"); }, VX_ERRKIND_LIMIT},
      {[] { return err_GenerateErrorResource(); }, VX_ERRKIND_RESOURCE},
      {[] { return err_GenerateErrorInconsistent("x"); }, VX_ERRKIND_INCONSISTENT},
      {[] { return err_GenerateErrorCallback("pfwrite"); }, VX_ERRKIND_CALLBACK},
      {[] { return err_GenerateErrorCharacter("s", 'x', 3); }, VX_ERRKIND_CHARACTER},
  };
  for (const KindCase& c : cases) {
    Error e = c.make();
    EXPECT_NE(e.code, 0u);
    EXPECT_EQ(e.Kind(), c.kind);
    // The kind can be recovered from the bare code alone, without the record.
    EXPECT_EQ(vx_ErrorGetKind(e.code), c.kind);
    VX_ERROR_INFO info{};
    ASSERT_EQ(vx_ErrorGetLastInfo(&info), VX_OK);
    EXPECT_EQ(info.code, e.code);
    EXPECT_EQ(info.kind, c.kind);
  }
  EXPECT_EQ(vx_ErrorGetKind(0), static_cast<uint32_t>(VX_ERRKIND_NONE));
  // A code that does not carry the library's base has no kind, whatever its low bits are.
  EXPECT_EQ(vx_ErrorGetKind(0x12345678u), static_cast<uint32_t>(VX_ERRKIND_NONE));
  // Our base with a kind we never make is foreign too.
  EXPECT_EQ(vx_ErrorGetKind(0x8A5E00C8u), static_cast<uint32_t>(VX_ERRKIND_NONE));
  // Pins VX_ERRKIND_CHARACTER as the last kind. Adding one directly after it makes this check
  // fail.
  EXPECT_EQ(vx_ErrorGetKind(VX_ERR_BASE | (VX_ERRKIND_CHARACTER + 1)), static_cast<uint32_t>(VX_ERRKIND_NONE));
}

TEST(Error, DetailsOfEachKind) {
  (void)err_GenerateErrorArg("phCAsr");
  EXPECT_STREQ(err_LastInfo().text, "phCAsr");
  (void)err_GenerateErrorState(0x3392E514u);
  EXPECT_EQ(err_LastInfo().stateId, 0x3392E514u);
  // An error without a text clears the one before it, here "phCAsr", so stale details do not show
  // up under a new code.
  EXPECT_STREQ(err_LastInfo().text, "");
  (void)err_GenerateErrorVersion(0x10300, 0x10200);
  // The generator takes the expected version first and the found one second.
  EXPECT_EQ(err_LastInfo().expected, 0x10300u);
  EXPECT_EQ(err_LastInfo().found, 0x10200u);
  (void)err_GenerateErrorCharacter("pszText", 0xE9, 12);
  EXPECT_STREQ(err_LastInfo().text, "pszText");
  EXPECT_EQ(err_LastInfo().character, 0xE9u);
  EXPECT_EQ(err_LastInfo().position, 12u);
  (void)err_GenerateErrorDataF("section %u is %u bytes long", 3u, 99u);
  EXPECT_STREQ(err_LastInfo().text, "section 3 is 99 bytes long");
}

TEST(Error, LongMessagesAreCutNotOverrun) {
  std::string longText(1000, 'x');
  (void)err_GenerateErrorData(longText.c_str());
  // The final place in the buffer is kept for the terminating zero, so the text is one shorter
  // than VX_ERROR_TEXT_MAX.
  EXPECT_EQ(std::strlen(err_LastInfo().text), VX_ERROR_TEXT_MAX - 1u);
}

// A public function's error always leaves a text: one the error made stays,
// an empty one is filled with the operation and what refused it.
TEST(Error, DescribedFailuresAlwaysCarryAText) {
  // Numbers are padded to eight hex digits, so 0x10200 reads 0x00010200. The version text names
  // the found value first, the reverse of the generator's argument order.
  const struct {
    Error (*make)();
    const char* text;
  } cases[] = {
      {[] { return err_GenerateErrorInternal(); }, "vx_Op failed: internal error"},
      {[] { return err_GenerateErrorResource(); }, "vx_Op failed: out of memory"},
      {[] { return err_GenerateErrorStateInUse(); }, "vx_Op failed: object in use"},
      {[] { return err_GenerateErrorState(0x3392E514u); }, "vx_Op refused in state 0x3392E514"},
      {[] { return err_GenerateErrorVersion(0x10300, 0x10200); }, "vx_Op: version 0x00010200 found, 0x00010300 expected"},
      // Texts of their own are kept.
      {[] { return err_GenerateErrorArg("hCtx"); }, "hCtx"},
      {[] { return err_GenerateErrorStateF(5, "holds %u", 2u); }, "holds 2"},
      {[] { return err_GenerateErrorData("bad"); }, "bad"},
  };
  for (const auto& c : cases) {
    const Error e = c.make();
    // Must follow its make directly, since the text is added to the record of the latest error.
    err_DescribeFailure(e, "vx_Op");
    EXPECT_EQ(err_LastInfo().code, e.code);
    EXPECT_STREQ(err_LastInfo().text, c.text);
  }
  // The case before it set stateId to 5, so the 0 shows that a new error resets fields it does not
  // use.
  EXPECT_EQ(err_LastInfo().stateId, 0u) << "the last case is a data error";
  (void)err_GenerateErrorStateF(0x350747E5u, "list %s", "edited");
  EXPECT_EQ(err_LastInfo().kind, uint32_t{VX_ERRKIND_STATE});
  EXPECT_EQ(err_LastInfo().stateId, 0x350747E5u);
  // Success leaves the record alone.
  err_DescribeFailure(kOk, "vx_Op");
  EXPECT_STREQ(err_LastInfo().text, "list edited");
}

// VX_TRY returns from the function on an error, so reached keeps the caller's 0.
Error FirstFails(int* reached) {
  VX_TRY(err_GenerateErrorLimit("first"));
  *reached = 1;
  return kOk;
}

TEST(Error, TryPropagatesUnchanged) {
  int reached = 0;
  Error e = FirstFails(&reached);
  EXPECT_EQ(e.Kind(), static_cast<uint32_t>(VX_ERRKIND_LIMIT));
  EXPECT_EQ(reached, 0);
  Error first;
  // A success does not occupy the slot. The internal error that follows takes it, and the resource
  // error after that is dropped.
  err_KeepFirst(first, kOk);
  err_KeepFirst(first, err_GenerateErrorInternal());
  err_KeepFirst(first, err_GenerateErrorResource());
  EXPECT_EQ(first.Kind(), static_cast<uint32_t>(VX_ERRKIND_INTERNAL));
}

}  // namespace

}  // namespace orvex
