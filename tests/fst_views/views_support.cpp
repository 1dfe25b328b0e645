/*
 * Turns FST test data into values that tests can compare, and runs OpenFst command pipelines as
 * the reference. Descriptions become text, RunEach feeds each text to a shell pipeline through
 * temporary files, and the printed results are parsed back into descriptions or path maps. Results
 * stay matched to inputs by index throughout, so the order of outputs matters.
 */
#include "views_support.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <unistd.h>

namespace orvex {

Ref<PooledFst> PooledFst::Make(OOCAllocator& heap, FSTBuild* inner) {
  PooledFst* p = nullptr;
  // Construction and Init are separate steps that can each fail. The Ref adopts the object before
  // Init runs, so a throw after a failed Init still releases it.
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
  // The error check above does not stop the test, so a null state must be caught here; the caller
  // then sees present == false.
  if (s == nullptr) return v;
  v.present = true;
  v.flags = s->Flags();
  v.weight = s->finalWeight;
  v.epsilonArcs.assign(s->epsilonArcs, s->epsilonArcs + s->nbrEpsilonArcs);
  v.arcs.assign(s->arcs, s->arcs + s->nbrArcs);
  // Weight, flags and arcs are copied out before this call, because the state must not be read
  // once it is given back.
  EXPECT_EQ(FST::ReturnStateFn(s).code, 0u);
  return v;
}

FstDesc DescOf(std::map<uint32_t, FstStateDesc> states, std::vector<FstArcDesc> arcs) {
  FstDesc d;
  d.initial = 0;
  d.states = std::move(states);
  d.arcs = std::move(arcs);
  return d;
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
  // mkstemp has already created the file and filled in its name, so the descriptor can go; the
  // content is written by reopening the path.
  close(fd);
  m_path = path;
  std::ofstream(m_path) << content;
}

TempFile::~TempFile() { std::remove(m_path.c_str()); }

std::vector<std::string> RunEach(const std::string& pipeline, const std::vector<std::string>& inputs,
                                 const std::vector<std::string>& sides) {
  std::vector<std::unique_ptr<TempFile>> files;
  std::vector<std::string> sidePaths;
  std::string list;
  for (size_t i = 0; i < inputs.size(); ++i) {
    files.push_back(std::make_unique<TempFile>(inputs[i]));
    list += " " + files.back()->Path();
    if (i < sides.size()) {
      sidePaths.push_back(files.back()->Path() + ".side");
      std::ofstream(sidePaths.back()) << sides[i];
    }
  }
  // The runs go four at a time; each writes $IN.out, collected in order.
  TempFile script("IN=$1; { " + pipeline + "; } > $1.out 2>&1");
  const std::string marker = "@@@vx@@@";
  std::string out = openfst::Run("printf \"%s\\n\"" + list + " | xargs -P 4 -n 1 bash " + script.Path() +
                                     "; for IN in" + list + "; do echo " + marker + "; cat $IN.out; rm -f $IN.out; done",
                                 "");
  // The .side files are plain paths without a TempFile owner, so they are removed by hand.
  for (const std::string& p : sidePaths) std::remove(p.c_str());
  std::vector<std::string> results;
  size_t pos = 0;
  // Each result is the text between two marker lines. For "@@@vx@@@\nA\n@@@vx@@@\nB\n" the first
  // marker is at 0, pos becomes 9, end is 11 and "A\n" is stored; the second pass stores "B\n" up
  // to the end of the text.
  while ((pos = out.find(marker + "\n", pos)) != std::string::npos) {
    pos += marker.size() + 1;
    size_t end = out.find(marker + "\n", pos);
    results.push_back(out.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
  }
  if (results.size() != inputs.size()) throw std::runtime_error("RunEach: missing outputs\n" + out);
  return results;
}

std::vector<FstDesc> ConnectEach(const std::vector<FstDesc>& descs) {
  std::vector<std::string> texts;
  for (const FstDesc& d : descs) texts.push_back(openfst::ToText(d));
  std::vector<std::string> outs = RunEach("fstcompile --keep_state_numbering $IN | fstconnect | fstprint", texts);
  std::vector<FstDesc> trims;
  for (size_t i = 0; i < descs.size(); ++i) {
    trims.push_back(openfst::FromText(outs[i]));
    // The type is carried over from the input with the same index.
    trims.back().type = descs[i].type;
  }
  return trims;
}

PathMap PathsOfText(OOCAllocator& heap, const std::string& text, uint32_t type) {
  FstDesc desc = openfst::FromText(text);
  desc.type = type;
  if (desc.states.empty()) return {};
  Ref<FSTBuild> fst = BuildFst(heap, desc);
  return EnumeratePaths(fst.Get());
}

}  // namespace orvex
