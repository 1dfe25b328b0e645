/*
 * Finds a word's row by splitting the word ids into three ranges: ids with rows in the word
 * section, ids with rows in the class section, and ids added at run time, which share a category's
 * row through m_rowOf. InitFromBufferInPlace checks both section sizes against the word counts and
 * then keeps pointers into them, so the sections must outlive their use here. AddWordToCategory
 * fills two parallel arrays, and Row relies on the checks made there and at load.
 */
#include "slm/prefilter_lm.h"

#include <cstring>

namespace orvex {

namespace {
constexpr const char* kWrongSize = "Buffer corrupted: wrong prefilter section size";
constexpr const char* kWrongSection = "Buffer corrupted: wrong prefilter section";
}  // namespace

// With the counts at 0, Row answers null for every id until the next successful load.
void PrefilterLM::Terminate() {
  m_alloc.Free(m_rowOf);
  m_alloc.Free(m_category);
  m_rowOf = nullptr;
  m_category = nullptr;
  m_nW = m_nC = m_wordRowCount = m_classRowCount = m_added = m_capacity = m_k = 0;
  m_wordRows = m_classRows = nullptr;
}

Error PrefilterLM::InitFromBufferInPlace(uint32_t nW, uint32_t nC, const uint8_t* section, size_t size,
                                         const uint8_t* classSection, size_t classSize) {
  Terminate();
  if (section == nullptr || classSection == nullptr || size < 2 || classSize < 2) return err_GenerateErrorData(kWrongSize);
  const uint32_t k = vx_GetU16LE(section);
  // Row numbers and categories are bytes: a width of 256 or more cannot be
  // served.
  if (k > 0xFF) return err_GenerateErrorData(kWrongSection);
  const uint64_t rowBytes = 2 * (static_cast<uint64_t>(k) + 1);
  // Without category words the category rows are what the class section
  // holds.
  const uint64_t classRows = nC != 0 ? nC : ((classSize - 2) / 2) / (k + 1);
  // Testing classRows first keeps nW - classRows from wrapping. With nC = 0 and k = 3 a row takes
  // 8 bytes, so a class section of 26 bytes gives 3 rows, and the word section must have 8 * (nW -
  // 3) + 2 bytes.
  if (classRows > nW || size != rowBytes * (nW - classRows) + 2 || classSize != rowBytes * classRows + 2)
    return err_GenerateErrorData(kWrongSize);
  if (vx_GetU16LE(classSection) != k) return err_GenerateErrorData(kWrongSection);
  m_nW = nW;
  m_nC = nC;
  m_k = k;
  m_wordRowCount = static_cast<uint32_t>(nW - classRows);
  m_classRowCount = static_cast<uint32_t>(classRows);
  m_wordRows = section + 2;
  m_classRows = classSection + 2;
  return kOk;
}

Error PrefilterLM::AddWordToCategory(uint32_t categoryWord, uint32_t categoryIndex) {
  // With nC = 0 the two tests refuse every word, even when the class section holds rows.
  if (categoryWord >= m_nW || categoryWord < m_nW - m_nC) return err_GenerateErrorArg("categoryID");
  if (categoryIndex > 0xFFFF) return err_GenerateErrorArg("categoryIndex");
  // The category row names the row its members use: it must be a stored
  // category row that a byte can hold.
  const uint32_t row = RowValue(CategoryRow(categoryWord - m_wordRowCount), 0) & 0xFF;
  if (row >= m_classRowCount) return err_GenerateErrorData(kWrongSection);
  if (m_nW + static_cast<uint64_t>(m_added) >= 0xFFFFFFFFu || m_added >= 0xFFFF - kPrefilterLmGrowth)
    return err_GenerateErrorLimit("Too many words added to categories");
  if (m_added == m_capacity) {
    const uint32_t cap = m_capacity + kPrefilterLmGrowth;
    uint8_t* rows = nullptr;
    uint16_t* cats = nullptr;
    VX_TRY(m_alloc.MallocArray(cap, &rows));
    Error e = m_alloc.MallocArray(cap, &cats);
    // The old arrays are released only once both new ones exist, so a failure here leaves the
    // added words as they were.
    if (e) {
      m_alloc.Free(rows);
      return e;
    }
    if (m_added != 0) {
      std::memcpy(rows, m_rowOf, m_added);
      std::memcpy(cats, m_category, m_added * sizeof(uint16_t));
    }
    m_alloc.Free(m_rowOf);
    m_alloc.Free(m_category);
    m_rowOf = rows;
    m_category = cats;
    m_capacity = cap;
  }
  m_rowOf[m_added] = static_cast<uint8_t>(row);
  m_category[m_added] = static_cast<uint16_t>(categoryIndex);
  ++m_added;
  return kOk;
}

const uint8_t* PrefilterLM::Row(uint32_t word) const {
  if (word < m_wordRowCount) return m_wordRows + RowBytes() * word;
  // Category words have their rows in the class section.
  if (word < m_nW) return CategoryRow(word - m_wordRowCount);
  // With 100 words, 4 of them category words, id 97 took class row 1 above, and id 100 is the
  // first added word, n = 0. Its row number was checked against m_classRowCount when it was added.
  const uint32_t n = word - m_nW;
  return n < m_added ? CategoryRow(m_rowOf[n]) : nullptr;
}

}  // namespace orvex
