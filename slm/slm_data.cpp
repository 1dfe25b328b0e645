/*
 * Validates a language model buffer once, while loading, so that later lookups can read it in
 * place. SLMData::Init checks the header, then reads block after block, each read moving one
 * shared position to the next, and keeps views into the buffer instead of copies. The index
 * classes turn a word and its history into a small code, where 0 means no entry, and a score table
 * turns that code into a cost. The views are valid only as long as the buffer itself.
 */
#include "slm/slm_data.h"

#include <cstring>

namespace orvex {

// ---- Matrix and bigram index ----

Error BigramIndexMatrix::Init(const uint8_t* buf, size_t len, size_t pos, uint32_t blockId, uint32_t elementWidth,
                              size_t* next) {
  if (elementWidth != 1 && elementWidth != 2) return err_GenerateErrorArg("elementWidth");
  // Two blocks make up a matrix: blockId holds the first and last history and the first and last
  // word, blockId + 1 the codes. Histories 1 to 3 and words 10 to 14 at width 1 need 3 * 5 = 15
  // code bytes.
  NGramBlock range, codes;
  VX_TRY(NGram_ReadBlock(buf, len, pos, blockId, &range, &pos));
  VX_TRY(NGram_ReadBlock(buf, len, pos, blockId + 1, &codes, &pos));
  if (range.size < 8) return err_GenerateErrorData("Matrix buffer corrupt: Wrong number of elements found");
  const uint32_t fh = vx_GetU16LE(range.data), lh = vx_GetU16LE(range.data + 2);
  const uint32_t fw = vx_GetU16LE(range.data + 4), lw = vx_GetU16LE(range.data + 6);
  // A last below its first leaves no rows (or columns); the u16 fields then
  // cannot wrap.
  const uint32_t rows = lh >= fh ? lh - fh + 1 : 0, cols = lw >= fw ? lw - fw + 1 : 0;
  // The product is formed in 64 bits so that it cannot wrap. The exact match with the block size
  // lets GetIndex read codes without a further size test. The 0xFFFF limit keeps the casts below
  // lossless: histories 0 to 65535 would be 65536 rows and are refused.
  if (static_cast<uint64_t>(rows) * cols * elementWidth != codes.size || rows > 0xFFFF || cols > 0xFFFF)
    return err_GenerateErrorData("Matrix buffer corrupt: Wrong number of elements found");
  m_firstHistory = static_cast<uint16_t>(fh);
  m_rows = static_cast<uint16_t>(rows);
  m_firstWord = static_cast<uint16_t>(fw);
  m_columns = static_cast<uint16_t>(cols);
  m_codes = codes.data;
  m_width = static_cast<uint8_t>(elementWidth);
  *next = pos;
  return kOk;
}

uint32_t BigramIndexMatrix::GetIndex(uint32_t word, uint32_t history) const {
  // Must come before the subtractions, which are unsigned and would wrap. For a matrix starting at
  // history 1 and word 10 with 5 columns, history 2 and word 12 give r = 1, c = 2 and i = 7.
  if (history < m_firstHistory || word < m_firstWord) return 0;
  const uint32_t r = history - m_firstHistory, c = word - m_firstWord;
  // A matrix that was never initialised has no rows, so it answers 0 here without touching
  // m_codes.
  if (r >= m_rows || c >= m_columns) return 0;
  const size_t i = static_cast<size_t>(r) * m_columns + c;
  return m_width == 1 ? m_codes[i] : vx_GetU16LE(m_codes + 2 * i);
}

Error BigramIndex::InitFromMatrix(const uint8_t* buf, size_t len, size_t pos, uint32_t blockId, size_t* next) {
  m_isMatrix = true;
  // Width 1, because the codes index score tables that are only checked to cover the 256 one-byte
  // codes.
  return m_matrix.Init(buf, len, pos, blockId, 1, next);
}

Error BigramIndex::InitFromCompressed(const uint8_t* buf, size_t len, size_t pos, uint32_t blockId,
                                      bool withHistoryTable, size_t* next) {
  m_isMatrix = false;
  return m_compressed.Init(buf, len, pos, blockId, 1, withHistoryTable, nullptr, next);
}

// ---- Buffer reader ----

Error SLMData::Create(OOCAllocator& mem, const uint8_t* buffer, size_t size, OOCAllocator* bufferOwner,
                      SLMData** out) {
  return SlmCreateOverBuffer(mem, buffer, size, bufferOwner, out);
}

SLMData::~SLMData() {
  if (m_owner != nullptr && m_buffer != nullptr) m_owner->Free(const_cast<uint8_t*>(m_buffer));
}

namespace {

// Reads one block into a table of 16-bit elements.
Error Table16(const uint8_t* buf, size_t len, size_t* pos, uint32_t id, SlmTable16* out) {
  NGramBlock b;
  VX_TRY(NGram_ReadBlock(buf, len, *pos, id, &b, pos));
  out->p = b.data;
  out->count = b.size / 2;
  return kOk;
}

// A code-indexed score table must hold an entry for every one-byte code.
Error ScoreTable(const uint8_t* buf, size_t len, size_t* pos, uint32_t id, SlmTable16* out) {
  VX_TRY(Table16(buf, len, pos, id, out));
  if (out->count < kSlmScoreTableEntries) return err_GenerateErrorData("Score table does not cover its codes");
  return kOk;
}

Error U32Block(const uint8_t* buf, size_t len, size_t* pos, uint32_t id, uint32_t* out) {
  NGramBlock b;
  VX_TRY(NGram_ReadBlock(buf, len, *pos, id, &b, pos));
  if (b.size < 4) return err_GenerateErrorData("Buffer corrupted: block too short");
  *out = vx_GetU32LE(b.data);
  return kOk;
}

}  // namespace

Error SLMData::Init(const uint8_t* buffer, size_t size, OOCAllocator* bufferOwner) {
  // The buffer is ours to free from here on, whatever happens below.
  m_buffer = buffer;
  m_size = size;
  m_owner = bufferOwner;
  if (buffer == nullptr) return err_GenerateErrorArg("buffer");
  if (size < 12) return err_GenerateErrorData("Wrong SLM buffer version");
  const uint32_t version = vx_GetU32LE(buffer);
  if (version != kSlmBufferVersion)
    return err_GenerateErrorDataF("Wrong SLM buffer version (found 0x%X, expected 0x%X)", version, kSlmBufferVersion);
  const uint32_t probe = 0x01020304;
  uint8_t host[4];
  std::memcpy(host, &probe, 4);
  if (host[0] != 0x04) return err_GenerateErrorNotSupported("Unknown platform byte-order.");
  const uint32_t order = vx_GetU32LE(buffer + 4);
  if (order == 0) return err_GenerateErrorData("Wrong SLM buffer byte order");
  if (order >= 2) return err_GenerateErrorData("Unknown buffer byte-order.");
  if (vx_GetU32LE(buffer + 8) != kSlmAlignment) return err_GenerateErrorData("Wrong SLM buffer alignment");

  size_t pos = 12;
  VX_TRY(U32Block(buffer, size, &pos, kSlmBlockType, &m_type));
  if (m_type >= 2) return err_GenerateErrorData("Wrong SLM bufferngram type ");
  VX_TRY(Table16(buffer, size, &pos, kSlmBlockUnigram, &m_unigram));
  VX_TRY(Table16(buffer, size, &pos, kSlmBlockWordToLmId, &m_wordToLm));
  VX_TRY(Table16(buffer, size, &pos, kSlmBlockBigramBackoff, &m_bigramBackoff));
  // With equal counts, one range check of an LM id covers both the unigram and the back-off table.
  if (m_bigramBackoff.count != m_unigram.count)
    return err_GenerateErrorData("Buffer corrupted: unigram and back-off weight counts differ");
  // LM ids count from 1 and id l owns entry l - 1, so an id equal to the count is still valid, and
  // 0 means no LM id. Unigram and BigramBackoff do no range test of their own and rely on this
  // check for nonzero ids from the map.
  for (uint32_t w = 0; w < m_wordToLm.count; ++w)
    if (m_wordToLm.At(w) > m_unigram.count) return err_GenerateErrorData("Buffer corrupted: LM id out of range");
  VX_TRY(ScoreTable(buffer, size, &pos, kSlmBlockBigramScores, &m_bigramScores));
  uint32_t isMatrix = 0;
  VX_TRY(U32Block(buffer, size, &pos, kSlmBlockBigramIsMatrix, &isMatrix));
  if (isMatrix != 0)
    VX_TRY(m_bigram.InitFromMatrix(buffer, size, pos, kSlmBlockBigramMatrix, &pos));
  else
    VX_TRY(m_bigram.InitFromCompressed(buffer, size, pos, kBigramIndexBase, true, &pos));
  VX_TRY(ScoreTable(buffer, size, &pos, kSlmBlockTrigramBackoffScores, &m_triBackoffScores));
  VX_TRY(ScoreTable(buffer, size, &pos, kSlmBlockTrigramScores, &m_trigramScores));
  VX_TRY(m_backoffIndex.Init(buffer, size, pos, kBackoffIndexBase, 1, false, nullptr, &pos));
  VX_TRY(m_trigramIndex.Init(buffer, size, pos, kTrigramIndexBase, 1, true, nullptr, &pos));
  NGramBlock classes;
  VX_TRY(NGram_ReadBlock(buffer, size, pos, kSlmBlockClassToWord, &classes, &pos));
  m_classToWord = classes.data;
  m_classCount = classes.size / 4;
  // A word model ends here. Its class tables stay empty, and GetClassBackoffScore turns back on
  // the model type before it looks at them.
  if (m_type != kSlmClassModel) return kOk;

  VX_TRY(Table16(buffer, size, &pos, kSlmBlockInClassIndex, &m_inClassIndex));
  VX_TRY(Table16(buffer, size, &pos, kSlmBlockInClassScores, &m_inClassScores));
  VX_TRY(Table16(buffer, size, &pos, kSlmBlockWordClass, &m_wordClass));
  VX_TRY(Table16(buffer, size, &pos, kSlmBlockClassUnigram, &m_classUnigram));
  VX_TRY(Table16(buffer, size, &pos, kSlmBlockClassBackoff, &m_classBackoff));
  VX_TRY(ScoreTable(buffer, size, &pos, kSlmBlockClassBigramScores, &m_classBigramScores));
  return m_classMatrix.Init(buffer, size, pos, kSlmBlockClassMatrix, 1, &pos);
}

// Scores word after historyWord through their classes: the cost of the word inside its class plus
// the cost of that class after the history's class. Costs are negative logarithms, so adding them
// multiplies the probabilities. The history is the first parameter here, unlike in GetBiSc.
LmScore SLMData::GetClassBackoffScore(uint32_t historyWord, uint32_t word) const {
  if (m_type != kSlmClassModel) return kLmScoreMissing;
  // Words outside the per-word tables and class numbers outside the class
  // tables are answered as missing rather than read.
  if (word >= m_inClassIndex.count || word >= m_wordClass.count || historyWord >= m_wordClass.count)
    return kLmScoreMissing;
  const uint32_t in = m_inClassIndex.At(word);
  if (in == 0 || in > m_inClassScores.count) return kLmScoreMissing;
  const int32_t sIn = m_inClassScores.ScoreAt(in - 1);
  const uint32_t cw = m_wordClass.At(word), ch = m_wordClass.At(historyWord);
  const uint32_t code = m_classMatrix.GetIndex(cw, ch);
  if (code == 0) {
    // No class bigram: back off to the class unigram plus the weight of the history's class, both
    // tables being indexed by class number less one. Class unigram 40, in-class score 10 and
    // weight 5 give 55; a class bigram of 22 would give 32.
    if (cw == 0 || ch == 0 || cw > m_classUnigram.count || ch > m_classBackoff.count) return kLmScoreMissing;
    return static_cast<LmScore>(m_classUnigram.ScoreAt(cw - 1) + sIn + m_classBackoff.ScoreAt(ch - 1));
  }
  if (code >= m_classBigramScores.count) return kLmScoreMissing;
  return static_cast<LmScore>(m_classBigramScores.ScoreAt(code) + sIn);
}

uint32_t SLMData::ClassIdToWordId(uint32_t classId) const {
  return classId < m_classCount ? vx_GetU32LE(m_classToWord + 4 * static_cast<size_t>(classId)) : kSlmNoWord;
}

}  // namespace orvex
