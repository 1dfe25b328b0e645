/*
 * Prepares a word graph for cross-word contexts in two stages. SpTree1 links pause nodes between
 * words and then counts the links into and out of each node; SpTree2 turns those counts into
 * numbers of copies and links the copies. The counting has to follow the insertion of pauses,
 * which adds links without touching the degrees, and precede the expansion, which sizes its arrays
 * from them. Nodes refer to each other by index, and a node's followers form a chain through the
 * link array that ends at kSpNoLink.
 */
#include "decoder/tree/sp_tree.h"

namespace orvex {

namespace {

constexpr const char* kMsgFull = "The word graph's arrays are full";

}  // namespace

Error SpTree1::Create(OOCAllocator& mem, OOCAllocator& own, SpTree1** out) { return OOC_NewObject(mem, out, &own); }

SpTree1::~SpTree1() {
  alloc->Free(nodes);
  alloc->Free(links);
}

// Both passes apply the same tests, so the second adds just what the first counted. The direct
// links between words stay, which makes the pause optional. Pause nodes land at index n0 and
// above, where neither loop looks, so they get no pause of their own.
Error SpTree1::AddSilenceNodes() {
  // Node 1 supplies the pause's id and data; without it there is nothing to insert.
  if (nbrNodes < 2) return kOk;
  // First count what is added, so that a graph without room stays as it was.
  const uint32_t n0 = nbrNodes;
  const uint32_t pauseData = nodes[1].wordData;
  uint64_t addNodes = 0, addLinks = 0;
  for (uint32_t i = 1; i < n0; ++i) {
    if (nodes[i].firstLink == kSpNoLink || nodes[i].wordData == pauseData) continue;
    uint32_t reachable = 0;
    for (uint32_t l = nodes[i].firstLink; l != kSpNoLink; l = links[l].next)
      if (nodes[links[l].target].firstLink != kSpNoLink) ++reachable;
    if (reachable == 0) continue;
    ++addNodes;
    // One link goes from the word to its pause and one from the pause to each non-final follower:
    // 4 followers, one of them final, need 1 + 3 = 4 links.
    addLinks += 1 + reachable;
  }
  if (nbrNodes + addNodes > nodeCapacity || nbrLinks + addLinks > linkCapacity) return err_GenerateErrorLimit(kMsgFull);
  for (uint32_t i = 1; i < n0; ++i) {
    if (nodes[i].firstLink == kSpNoLink || nodes[i].wordData == pauseData) continue;
    uint32_t pause = kSpNoLink, lastOfPause = kSpNoLink;
    for (uint32_t l = nodes[i].firstLink; l != kSpNoLink; l = links[l].next) {
      const uint32_t f = links[l].target;
      if (nodes[f].firstLink == kSpNoLink) continue;  // final followers are not reached through a pause
      if (pause == kSpNoLink) {
        pause = nbrNodes++;
        nodes[pause] = SpTree1Node{nodes[1].wordId, pauseData, kSpNoLink, 0, 0, 0, 0};
        // The pause goes in at the head of the word's chain. The loop already stands on an
        // original link, so it does not meet the new one.
        links[nbrLinks] = SpLink{pause, nodes[i].firstLink};
        nodes[i].firstLink = nbrLinks++;
        nodes[pause].firstLink = nbrLinks;
      }
      links[nbrLinks] = SpLink{f, kSpNoLink};
      if (lastOfPause != kSpNoLink) links[lastOfPause].next = nbrLinks;
      lastOfPause = nbrLinks++;
    }
  }
  return kOk;
}

// Counts links, not distinct neighbours: a follower linked twice counts twice, as the expansion
// hands out copies per link.
void SpTree1::ComputeInOut() {
  for (uint32_t i = 0; i < nbrNodes; ++i) {
    nodes[i].inDegree = 0;
    nodes[i].outDegree = 0;
    nodes[i].copyCounter = 0;
  }
  for (uint32_t i = 0; i < nbrNodes; ++i) {
    for (uint32_t l = nodes[i].firstLink; l != kSpNoLink; l = links[l].next) {
      ++nodes[i].outDegree;
      ++nodes[links[l].target].inDegree;
    }
  }
}

Error SpTree2::Create(OOCAllocator& mem, OOCAllocator& own, SpTree1* source, SpTree2** out) {
  return OOC_CreateObject(mem, out, [&](SpTree2* t) { return t->Init(source); }, &own);
}

SpTree2::~SpTree2() {
  alloc->Free(nodes);
  alloc->Free(links);
}

// Lays out a word's copies as a table in consecutive slots from firstCopy, with one row per
// incoming link and one column per outgoing link. The source is changed too: its firstCopy and
// copyCounter fields are written here.
Error SpTree2::Init(SpTree1* t1) {
  if (t1 == nullptr || t1->nbrNodes < 2) return err_GenerateErrorArg("source");
  SpTree1Node* n1 = t1->nodes;
  const uint32_t silence = n1[1].wordId;
  // Node 0 and pause words keep one copy.
  auto single = [&](uint32_t i) { return i == 0 || n1[i].wordId == silence; };
  // A side without links counts as 1, since a zero would leave the word without copies.
  auto inP = [&](uint32_t i) -> uint64_t { return single(i) || n1[i].inDegree == 0 ? 1 : n1[i].inDegree; };
  auto outP = [&](uint32_t i) -> uint64_t { return single(i) || n1[i].outDegree == 0 ? 1 : n1[i].outDegree; };
  uint64_t count = 1, linkCount = 0;
  for (uint32_t i = 0; i < t1->nbrNodes; ++i) {
    if (i >= 1) count += single(i) ? 1 : inP(i) * outP(i);
    uint64_t reach = 0;
    for (uint32_t l = n1[i].firstLink; l != kSpNoLink; l = t1->links[l].next) reach += outP(t1->links[l].target);
    linkCount += inP(i) * reach;
  }
  // The limit keeps every index below kSpNoLink, the end mark of a chain.
  if (count > 0xFFFFFFF0u || linkCount > 0xFFFFFFF0u) return err_GenerateErrorLimit(kMsgFull);
  VX_TRY(alloc->CallocArray(static_cast<size_t>(count), &nodes));
  if (linkCount != 0) VX_TRY(alloc->CallocArray(static_cast<size_t>(linkCount), &links));
  nodes[0] = SpTree2Node{0, 0, kSpNoLink, 0, 0, 0};
  n1[0].firstCopy = 0;
  for (uint32_t i = 0; i < t1->nbrNodes; ++i) n1[i].copyCounter = 0;
  uint32_t next = 1;
  for (uint32_t i = 1; i < t1->nbrNodes; ++i) {
    n1[i].firstCopy = next;
    const uint64_t copies = single(i) ? 1 : inP(i) * outP(i);
    for (uint64_t c = 0; c < copies; ++c) nodes[next++] = SpTree2Node{n1[i].wordId, n1[i].wordData, kSpNoLink, i, 0, 0};
  }
  nbrNodes = next;
  // The last link of every copy's chain, to append in order.
  uint32_t* tails = nullptr;
  VX_TRY(alloc->MallocArray(nbrNodes, &tails));
  for (uint32_t c = 0; c < nbrNodes; ++c) tails[c] = kSpNoLink;
  n1[0].inDegree = 1;
  Error e = kOk;
  for (uint32_t i = 0; i < t1->nbrNodes && e == kOk; ++i) {
    const uint32_t q = n1[i].firstCopy, o = n1[i].outDegree;
    const uint32_t left = single(i) ? 1 : n1[i].inDegree;
    uint32_t k = 0;
    for (uint32_t l = n1[i].firstLink; l != kSpNoLink && e == kOk; l = t1->links[l].next, ++k) {
      const uint32_t f = t1->links[l].target;
      const uint32_t width = static_cast<uint32_t>(outP(f));
      // A pause follower has one copy, whichever predecessor reaches it.
      const uint32_t start = single(f) ? n1[f].firstCopy : n1[f].firstCopy + n1[f].copyCounter;
      for (uint32_t a = 0; a < left; ++a) {
        // Row a, column k. With firstCopy 10, 2 incoming and 3 outgoing links, a = 1 and k = 2
        // give 10 + 1 * 3 + 2 = 15.
        const uint32_t copy = single(i) ? q : q + a * o + k;
        for (uint32_t j = 0; j < width; ++j) {
          if (nbrLinks >= linkCount || copy >= nbrNodes || start + j >= nbrNodes) {
            e = err_GenerateErrorInternal();
            break;
          }
          links[nbrLinks] = SpLink{start + j, kSpNoLink};
          if (tails[copy] == kSpNoLink) {
            nodes[copy].firstLink = nbrLinks;
          } else {
            links[tails[copy]].next = nbrLinks;
          }
          tails[copy] = nbrLinks++;
        }
      }
      // The next link into f gets the next row: with width 3 the first link takes copies 0 to 2,
      // the second 3 to 5.
      if (!single(f)) n1[f].copyCounter += width;
    }
  }
  // Freed before e is examined, so a failed expansion does not leak it.
  alloc->Free(tails);
  VX_TRY(e);
  // A word at the start has no preceding word.
  for (uint32_t l = nodes[0].firstLink; l != kSpNoLink; l = links[l].next) nodes[links[l].target].leftContext = 0;
  return kOk;
}

}  // namespace orvex
