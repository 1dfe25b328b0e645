#include "views_support.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace orvex {

Ref<PooledFst> PooledFst::Make(OOCAllocator& heap, FSTBuild* inner) {
  PooledFst* p = nullptr;
  if (OOC_NewObject(heap, &p, &heap, inner)) throw std::runtime_error("PooledFst");
  Ref<PooledFst> ref = Ref<PooledFst>::Adopt(p);
  if (p->Init(inner->StatePool())) throw std::runtime_error("PooledFst::Init");
  return ref;
}

StateView Fetch(FST* fst, uint32_t id, uint32_t query) {
  StateView v;
  FSTState* s = nullptr;
  Error err = fst->FetchState(id, query, &s);
  EXPECT_EQ(err.code, 0u) << "fetch " << id;
  if (s == nullptr) return v;
  v.present = true;
  v.flags = s->Flags();
  v.weight = s->finalWeight;
  v.epsilonArcs.assign(s->epsilonArcs, s->epsilonArcs + s->nbrEpsilonArcs);
  v.arcs.assign(s->arcs, s->arcs + s->nbrArcs);
  EXPECT_EQ(FST::ReturnStateFn(s).code, 0u);
  return v;
}

bool SameArc(const FSTArc& a, const FSTArc& b) {
  return a.target == b.target && a.input == b.input && a.output == b.output && a.weight == b.weight;
}

std::vector<std::vector<int32_t>> Labels(const std::vector<FSTArc>& arcs) {
  std::vector<std::vector<int32_t>> out;
  for (const FSTArc& a : arcs)
    out.push_back({static_cast<int32_t>(a.target), a.input, a.output, a.weight});
  return out;
}

TempFile::TempFile(const std::string& content) {
  char path[] = "/tmp/vx_views_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) throw std::runtime_error("mkstemp");
  close(fd);
  m_path = path;
  std::ofstream(m_path) << content;
}

TempFile::~TempFile() { std::remove(m_path.c_str()); }

PathMap PathsOfText(OOCAllocator& heap, const std::string& text, uint32_t type) {
  FstDesc desc = openfst::FromText(text);
  desc.type = type;
  if (desc.states.empty()) return {};
  Ref<FSTBuild> fst = BuildFst(heap, desc);
  return EnumeratePaths(fst.Get());
}

}  // namespace orvex
