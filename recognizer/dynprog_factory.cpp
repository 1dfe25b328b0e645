#include "recognizer/dynprog_factory.h"

#include "interfaces/icontext.h"
#include "interfaces/iresult.h"
#include "recognizer/asr_stream_info_factory.h"
#include "context/builders/adaptation_context_builder.h"
#include "context/fst/base_fst_context.h"
#include "context/fst/fst_ctx_transform.h"
#include "context/fst/list_context.h"
#include "context/tree/lextree_context.h"
#include "context/tree/lextree_ctx_transform.h"
#include "context/tree/tree_context.h"
#include "context/usw_context.h"
#include "decoder/empty_result_builder.h"
#include "decoder/fst/fst_dp.h"
#include "decoder/fst/fst_dp_result_builder.h"
#include "decoder/matcher_dp.h"
#include "decoder/pass_result_builders.h"
#include "decoder/tree/lextree_dp.h"
#include "decoder/tree/tree_dp.h"
#include "decoder/tree/tree_dp_result_builder.h"
#include "decoder/user_word_dp.h"
#include "secondpass/fst_dp_fst_ctx_builder.h"
#include "secondpass/fst_dp_word_pair_ctx_builder.h"
#include "secondpass/lextree_dp_spell_ctx_builder.h"
#include "secondpass/lextree_dp_word_pair_ctx_builder.h"
#include "secondpass/matcher_dp_fst_dp_ctx_builder.h"
#include "secondpass/tree_dp_word_pair_ctx_builder.h"
#include "slm/decoder/slm_dp.h"
#include "decoder/user_word_dp_result_builder.h"
#include "decoder/wordpair/word_pair_dp.h"
#include "decoder/wordpair/word_pair_result_builder.h"
#include "platform/param/config.h"
#include "platform/stream/binblock.h"
#include "result/nbest_transforms.h"
#include "slm/slm_context.h"
#include "spell/pass1_spell_context.h"
#include "spell/pass1_spell_dp.h"
#include "spell/pass2_spell_dp.h"

namespace orvex {

namespace {

// Kinds that have no object of the asked sort: null, not an error.
template <class T>
Error None(T** out) {
  *out = nullptr;
  return kOk;
}

// A decoder of class D made with the factory's allocator for both roles;
// none is handed out on failure.
template <class D>
Error NewDecoder(OOCAllocator& alloc, fastallo* smallBlocks, IAudioType* audioType, IContext* context,
                 const DistCalcFunc* dcf, ElementArray* frames, IDynProg** out) {
  *out = nullptr;
  D* decoder = nullptr;
  VX_TRY(D::Create(alloc, alloc, smallBlocks, audioType, context, dcf, frames, &decoder));
  *out = decoder;
  return kOk;
}

// A builder of class B made with the factory's allocator for both roles.
template <class B>
Error NewBuilder(OOCAllocator& alloc, IDynProgBuilder** out) {
  *out = nullptr;
  B* builder = nullptr;
  VX_TRY(B::Create(alloc, alloc, &builder));
  *out = builder;
  return kOk;
}

// An FST grammar context. A load cut short hands the context out with the
// flag set; it is released here, once, and none is handed on.
Error CreateFstContext(OOCAllocator& alloc, IAcMod* acmod, BinBlockStreamReader* reader,
                       const VX_STRINGPOOL_INTERFACE* pool, void* instance, bool withStringPool, IContext** out,
                       bool* interrupted) {
  uint32_t cut = 0;
  BaseFstContext* ctx = nullptr;
  VX_TRY(withStringPool ? BaseFstContext::CreateFromStreamInterruptibleStringPool(alloc, alloc, acmod, *reader, pool,
                                                                                  instance, &cut, &ctx)
                        : BaseFstContext::CreateFromStreamInterruptible(alloc, alloc, acmod, *reader, &cut, &ctx));
  if (interrupted != nullptr) *interrupted = cut != 0;
  if (cut) {
    if (ctx != nullptr) ctx->DecRefCount();
    return kOk;
  }
  *out = ctx;
  return kOk;
}

Error CreateFirstPass(OOCAllocator& alloc, IAcMod* acmod, BinBlockStreamReader* reader,
                      const VX_STRINGPOOL_INTERFACE* pool, void* instance, bool withStringPool, IContext** out,
                      bool* interrupted) {
  *out = nullptr;
  const uint32_t type = reader->GetBlockType();
  if (type == kAsrStreamFstContext1 || type == kAsrStreamFstContext2 || type == kAsrStreamFstContext3 ||
      type == kAsrStreamFstContext4)
    return CreateFstContext(alloc, acmod, reader, pool, instance, withStringPool, out, interrupted);
  if (type == kAsrStreamTreeContext) {
    TreeContext* tree = nullptr;
    VX_TRY(TreeContext::Create(alloc, alloc, acmod, *reader, withStringPool ? pool : nullptr, instance, nullptr,
                               &tree));
    *out = tree;
    return kOk;
  }
  if (type == kAsrStreamSlmContext) {
    SlmContext* slm = nullptr;
    VX_TRY(SlmContext::Create(alloc, alloc, acmod, *reader, withStringPool ? pool : nullptr, instance, &slm));
    *out = slm;
    return kOk;
  }
  if (type == kAsrStreamLexTreeContext) {
    LexTreeContext* lex = nullptr;
    VX_TRY(LexTreeContext::Create(alloc, alloc, acmod, *reader, withStringPool ? pool : nullptr, instance, nullptr,
                                  &lex));
    *out = lex;
    return kOk;
  }
  // A spelling stream has no string-pool variant.
  if (type == kAsrStreamPass1SpellContext && !withStringPool) {
    Pass1SpellContext* spell = nullptr;
    VX_TRY(Pass1SpellContext::Create(alloc, alloc, acmod, *reader, nullptr, &spell));
    *out = spell;
    return kOk;
  }
  return err_GenerateErrorData("Context type not supported");
}

}  // namespace

Error DynProgFactory::Create(OOCAllocator& mem, OOCAllocator& own, DynProgFactory** out) {
  return OOC_NewObject(mem, out, &own);
}

Error DynProgFactory::CreateDynProg(fastallo* smallBlocks, IContext* context, IAudioType* audioType,
                                    const DistCalcFunc* dcf, ElementArray* frames, IDynProg** out) {
  switch (context->GetDpId()) {
    case VX_DPID_TREE:
      return NewDecoder<TreeDp>(*m_pAlloc, smallBlocks, audioType, context, dcf, frames, out);
    case VX_DPID_CBMATCHER:
      return NewDecoder<MatcherDp>(*m_pAlloc, smallBlocks, audioType, context, dcf, frames, out);
    case VX_DPID_WORDPAIR:
      return NewDecoder<WordPairDp>(*m_pAlloc, smallBlocks, audioType, context, dcf, frames, out);
    case VX_DPID_USERWORD:
      return NewDecoder<UserWordDp>(*m_pAlloc, smallBlocks, audioType, context, dcf, frames, out);
    case VX_DPID_LEXTREE:
      return NewDecoder<LexTreeDp>(*m_pAlloc, smallBlocks, audioType, context, dcf, frames, out);
    case VX_DPID_PASS1SPELL:
      return NewDecoder<Pass1SpellDp>(*m_pAlloc, smallBlocks, audioType, context, dcf, frames, out);
    case VX_DPID_PASS2SPELL:
      return NewDecoder<Pass2SpellDp>(*m_pAlloc, smallBlocks, audioType, context, dcf, frames, out);
    case VX_DPID_FST:
      return NewDecoder<FstDp>(*m_pAlloc, smallBlocks, audioType, context, dcf, frames, out);
    case VX_DPID_SLM:
      return NewDecoder<SlmDp>(*m_pAlloc, smallBlocks, audioType, context, dcf, frames, out);
    default:
      *out = nullptr;
      return err_GenerateErrorInternal();
  }
}

Error DynProgFactory::CreateSecondPassContextBuilder(uint32_t dpId, IConfig* contextConfig, IDynProgBuilder** out) {
  *out = nullptr;
  switch (dpId) {
    case VX_DPID_TREE:
      return NewBuilder<TreeDpWordPairCtxBuilder>(*m_pAlloc, out);
    case VX_DPID_LEXTREE:
      return NewBuilder<LexTreeDpWordPairCtxBuilder>(*m_pAlloc, out);
    case VX_DPID_PASS1SPELL:
      return NewBuilder<LexTreeDpSpellCtxBuilder>(*m_pAlloc, out);
    case VX_DPID_FST: {
      uint32_t fstSecondPass = 0;
      if (contextConfig->HasParam(VX_CTXPARAM_SECOND_PASS_FST))
        VX_TRY(contextConfig->GetParam(VX_CTXPARAM_SECOND_PASS_FST, &fstSecondPass));
      if (fstSecondPass == 0) return NewBuilder<FstDpWordPairCtxBuilder>(*m_pAlloc, out);
      return NewBuilder<FstDpFstCtxBuilder>(*m_pAlloc, out);
    }
    case VX_DPID_CBMATCHER:
      return NewBuilder<MatcherDpFstDpCtxBuilder>(*m_pAlloc, out);
    default:
      return None(out);
  }
}

Error DynProgFactory::CreateResultBuilder(uint32_t dpId, uint32_t resultType, IDynProgBuilder** out) {
  switch (dpId) {
    case VX_DPID_TREE:
      if (resultType != VX_IID_INBESTRESULT) return None(out);
      return NewBuilder<TreeDpResultBuilder>(*m_pAlloc, out);
    case VX_DPID_CBMATCHER:
      return NewBuilder<MatcherDpResultBuilder>(*m_pAlloc, out);
    case VX_DPID_FST:
      return NewBuilder<FstDpResultBuilder>(*m_pAlloc, out);
    case VX_DPID_WORDPAIR:
      return NewBuilder<WordPairDpResultBuilder>(*m_pAlloc, out);
    case VX_DPID_USERWORD: {
      *out = nullptr;
      UserWordDpResultBuilder* builder = nullptr;
      VX_TRY(UserWordDpResultBuilder::Create(*m_pAlloc, *m_pAlloc, &builder));
      builder->SetReRecognizer(&m_reRecognizer);
      *out = builder;
      return kOk;
    }
    case VX_DPID_PASS2SPELL: {
      if (resultType != VX_IID_ISPELLEDLETTERSRESULT) return None(out);
      *out = nullptr;
      SpellDpResultBuilder* builder = nullptr;
      VX_TRY(SpellDpResultBuilder::Create(*m_pAlloc, &builder));
      *out = builder;
      return kOk;
    }
    case VX_DPID_SLM:
      if (resultType != VX_IID_INBESTRESULT) return None(out);
      return NewBuilder<SlmDpResultBuilder>(*m_pAlloc, out);
    default:
      return None(out);
  }
}

Error DynProgFactory::CreateEmptyResultBuilder(uint32_t dpId, IDynProgBuilder** out) {
  *out = nullptr;
  EmptyResultBuilder* builder = nullptr;
  VX_TRY(EmptyResultBuilder::Create(*m_pAlloc, *m_pAlloc, dpId, &builder));
  *out = builder;
  return kOk;
}

Error DynProgFactory::CreateNBestResultExtraTransform(IContext* context, INBestTransform** out) {
  switch (context->GetDpId()) {
    case VX_DPID_LEXTREE: {
      LexTreeCtxTransform* lex = nullptr;
      *out = nullptr;
      VX_TRY(LexTreeCtxTransform::Create(*m_pAlloc, context, &lex));
      *out = lex;
      return kOk;
    }
    case VX_DPID_TREE:
    case VX_DPID_SLM: {
      NBestResultMapTransform* map = nullptr;
      *out = nullptr;
      VX_TRY(NBestResultMapTransform::Create(*m_pAlloc, context, &map));
      *out = map;
      return kOk;
    }
    case VX_DPID_FST:
    case VX_DPID_CBMATCHER: {
      FstCtxTransform* fst = nullptr;
      *out = nullptr;
      VX_TRY(FstCtxTransform::Create(*m_pAlloc, context, &fst));
      *out = fst;
      return kOk;
    }
    default:
      return None(out);
  }
}

Error DynProgFactory::CreateAdaptationContextBuilder(IAdaptationContextBuilder** out) {
  *out = nullptr;
  AdaptationContextBuilder* builder = nullptr;
  VX_TRY(AdaptationContextBuilder::Create(*m_pAlloc, *m_pAlloc, &builder));
  *out = builder;
  return kOk;
}

Error DynProgFactory::CreateFirstPassContext(IAcMod* acmod, BinBlockStreamReader* reader, IContext** out,
                                             bool* interrupted) {
  return CreateFirstPass(*m_pAlloc, acmod, reader, nullptr, nullptr, false, out, interrupted);
}

Error DynProgFactory::CreateFirstPassContextWithStringPool(IAcMod* acmod, BinBlockStreamReader* reader,
                                                           const VX_STRINGPOOL_INTERFACE* pool, void* instance,
                                                           IContext** out, bool* interrupted) {
  return CreateFirstPass(*m_pAlloc, acmod, reader, pool, instance, true, out, interrupted);
}

Error DynProgFactory::CreateUswContext(IAcMod* acmod, IContext** out) {
  *out = nullptr;
  UswContext* ctx = nullptr;
  VX_TRY(UswContext::Create(*m_pAlloc, *m_pAlloc, acmod, &ctx));
  *out = ctx;
  return kOk;
}

Error DynProgFactory::CreateEmptyListContext(IAcMod* acmod, uint32_t flags, const uint32_t* userIdRange,
                                             IContext** out) {
  *out = nullptr;
  ListContext* list = nullptr;
  VX_TRY(ListContext::CreateEmpty(*m_pAlloc, *m_pAlloc, acmod, flags, userIdRange != nullptr ? *userIdRange : 32,
                                  &list));
  *out = list;
  return kOk;
}

}  // namespace orvex
