#!/usr/bin/env python3
"""Key error rate and real-time factor on keypad-tone strings made by sox.

    keys_eval.py [--count N] [--seed S] [--snr DB ...] [--rate HZ ...]
                 [--work DIR] [--engine "CMD"] [--words-engine "CMD"]

Makes N held-out key strings (3 to 8 keys, varied tone lengths, gaps and
levels) with sox's own sine synthesis, adds white noise at each SNR
(relative to the tone level) and writes each at each rate. Then runs one
engine over every condition and scores it:

  --engine CMD        asr-recognize or a command like it: given WAV paths,
                      prints one JSON object per file (the best hypothesis'
                      words are taken); default: asr-recognize on PATH (give
                      it the keypad-tone sample model: "asr-recognize
                      --model .../keypad.acmod --context .../keypad.ctx")
  --words-engine CMD  any other engine: CMD WAV prints the words of one file

The key error rate is the word error rate by edit distance (wer.py); the
real-time factor is the engine's CPU time (user + system of the child
processes, one thread) over the audio time. Prints a Markdown table.
"""
import argparse
import json
import os
import random
import resource
import shlex
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wer  # noqa: E402

KEYS = "123A456B789C*0#D"
LOW = [697, 770, 852, 941]
HIGH = [1209, 1336, 1477, 1633]
# sox: two sines of "synth ... sine a sine b" on one channel have an RMS of
# 0.352 of full scale; its white noise at vol 1 an RMS of 0.325.
TONE_RMS = 0.352
NOISE_RMS = 0.325


def sox(*args):
    subprocess.run(["sox", *map(str, args)], check=True, stderr=subprocess.DEVNULL)


def plans(count, seed):
    rng = random.Random(seed)
    out = []
    for n in range(count):
        keys = "".join(rng.choice(KEYS) for _ in range(rng.randint(3, 8)))
        tones = [rng.choice([0.08, 0.1, 0.14, 0.2, 0.25]) for _ in keys]
        gaps = [rng.choice([0.06, 0.1, 0.15, 0.25, 0.4]) for _ in keys[1:]]
        level = rng.choice([0.15, 0.3, 0.5, 0.8])  # of sox's full tone level
        out.append((f"k{n:03d}", keys, tones, gaps, level))
    return out


def make_wav(path, plan, rate, snr, work):
    name, keys, tones, gaps, level = plan
    parts = []
    edge = os.path.join(work, f"edge-{rate}.wav")
    if not os.path.exists(edge):
        sox("-n", "-r", rate, "-b", 16, "-c", 1, edge, "trim", 0, 0.3)
    parts.append(edge)
    for i, key in enumerate(keys):
        if i:
            gap = os.path.join(work, f"gap-{rate}-{gaps[i - 1]}.wav")
            if not os.path.exists(gap):
                sox("-n", "-r", rate, "-b", 16, "-c", 1, gap, "trim", 0, gaps[i - 1])
            parts.append(gap)
        k = KEYS.index(key)
        tone = os.path.join(work, f"tone-{rate}-{k}-{tones[i]}-{level}.wav")
        if not os.path.exists(tone):
            sox("-n", "-r", rate, "-b", 16, "-c", 1, tone, "synth", tones[i], "sine", LOW[k // 4], "sine",
                HIGH[k % 4], "vol", level)
        parts.append(tone)
    parts.append(edge)
    clean = os.path.join(work, f"{name}-{rate}-clean.wav")
    sox(*parts, clean)
    seconds = float(subprocess.run(["soxi", "-D", clean], check=True, capture_output=True, text=True).stdout)
    noise_vol = TONE_RMS * level / (10 ** (snr / 20)) / NOISE_RMS
    noise = os.path.join(work, f"{name}-{rate}-noise.wav")
    sox("-n", "-r", rate, "-b", 16, "-c", 1, noise, "synth", seconds, "whitenoise", "vol", noise_vol)
    sox("-m", clean, noise, path)
    os.remove(clean)
    os.remove(noise)
    return seconds


def cpu_of_children():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def run_engine(args, wavs):
    """{wav: words} and the engine's CPU seconds."""
    hyps = {}
    before = cpu_of_children()
    if args.words_engine:
        for wav in wavs:
            out = subprocess.run(shlex.split(args.words_engine) + [wav], capture_output=True, text=True)
            hyps[wav] = out.stdout.split()
    else:
        out = subprocess.run(shlex.split(args.engine) + wavs, capture_output=True, text=True)
        for line in out.stdout.splitlines():
            doc = json.loads(line)
            words = []
            for result in doc.get("results", []):
                hyp = result.get("_hypotheses", [])
                if hyp:
                    words += [i["_orthography"] for i in hyp[0].get("_items", []) if i.get("_type") == "terminal"]
            hyps[doc["file"]] = words
    return hyps, cpu_of_children() - before


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--count", type=int, default=200)
    p.add_argument("--seed", type=int, default=2026)
    p.add_argument("--snr", type=float, nargs="+", default=[20, 10, 5])
    p.add_argument("--rate", type=int, nargs="+", default=[16000, 48000])
    p.add_argument("--work", default=None)
    p.add_argument("--engine", default="asr-recognize")
    p.add_argument("--words-engine", default=None)
    args = p.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="keys-eval-")
    os.makedirs(work, exist_ok=True)
    print("| rate (Hz) | SNR (dB) | strings | keys | key error rate | real-time factor |")
    print("|---|---|---|---|---|---|")
    failed = False
    for rate in args.rate:
        for snr in args.snr:
            refs, wavs, seconds = {}, [], 0.0
            for plan in plans(args.count, args.seed):
                wav = os.path.join(work, f"{plan[0]}-{rate}-{snr:g}dB.wav")
                seconds += make_wav(wav, plan, rate, snr, work)
                refs[wav] = list(plan[1])
                wavs.append(wav)
            hyps, cpu = run_engine(args, wavs)
            (words, s, d, i), rows = wer.score(refs, hyps)
            rate_err = (s + d + i) / words if words else 0.0
            print(f"| {rate} | {snr:g} | {len(wavs)} | {words} | {100 * rate_err:.2f}% (S={s} D={d} I={i}) "
                  f"| {cpu / seconds:.4f} |", flush=True)
            failed = failed or len(hyps) != len(wavs)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
