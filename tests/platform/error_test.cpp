#include <gtest/gtest.h>

#include <cstring>

#include "platform/error.h"

namespace orvex {

namespace {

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
    EXPECT_EQ(vx_ErrorGetKind(e.code), c.kind);
    VX_ERROR_INFO info{};
    ASSERT_EQ(vx_ErrorGetLastInfo(&info), VX_OK);
    EXPECT_EQ(info.code, e.code);
    EXPECT_EQ(info.kind, c.kind);
  }
  EXPECT_EQ(vx_ErrorGetKind(0), static_cast<uint32_t>(VX_ERRKIND_NONE));
  EXPECT_EQ(vx_ErrorGetKind(0x12345678u), static_cast<uint32_t>(VX_ERRKIND_NONE));
  // Our base with a kind we never make is foreign too.
  EXPECT_EQ(vx_ErrorGetKind(0x8A5E00C8u), static_cast<uint32_t>(VX_ERRKIND_NONE));
  EXPECT_EQ(vx_ErrorGetKind(VX_ERR_BASE | (VX_ERRKIND_CHARACTER + 1)), static_cast<uint32_t>(VX_ERRKIND_NONE));
}

TEST(Error, DetailsOfEachKind) {
  (void)err_GenerateErrorArg("phCAsr");
  EXPECT_STREQ(err_LastInfo().text, "phCAsr");
  (void)err_GenerateErrorState(0x3392E514u);
  EXPECT_EQ(err_LastInfo().stateId, 0x3392E514u);
  EXPECT_STREQ(err_LastInfo().text, "");
  (void)err_GenerateErrorVersion(0x10300, 0x10200);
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
  EXPECT_EQ(std::strlen(err_LastInfo().text), VX_ERROR_TEXT_MAX - 1u);
}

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
  err_KeepFirst(first, kOk);
  err_KeepFirst(first, err_GenerateErrorInternal());
  err_KeepFirst(first, err_GenerateErrorResource());
  EXPECT_EQ(first.Kind(), static_cast<uint32_t>(VX_ERRKIND_INTERNAL));
}

}  // namespace

}  // namespace orvex
