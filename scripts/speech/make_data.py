#!/usr/bin/env python3
"""Synthetic speech for the command model: digits, digit strings, commands.

    make_data.py --out DIR [--reduced] [--seed S] [--flite]

Every utterance is spoken by espeak-ng (and, with --flite, by flite for the
peer set) at 16 kHz, 16-bit mono, with a voice, speed, pitch and gain, and
mixed with noise at a signal-to-noise ratio; all choices come from fixed
seeds, so a run repeats. Writes

  DIR/wav/NAME.wav      the audio
  DIR/utterances.tsv    NAME, split, words, phones (the units of each word,
                        "|" between words), voice, speed, pitch, gain, noise
  DIR/lexicon.tsv       word TAB units: every pronunciation espeak-ng gave
  DIR/units.tsv         unit symbol TAB espeak-ng phoneme
  DIR/phrases.txt       the phrase list of the grammar (one per line)
  DIR/sequences.txt     the grammar's word sequences, one rule a line:
                        MIN-MAX:WORD,WORD,... (the digit strings)

The units are espeak-ng's phonemes (stress marks dropped), each mapped to
one printable character that the engine's phonetic converter treats as an
ordinary symbol. The held-out sets are split by voice, speed and noise,
never at random:

  train      training voices, training speeds, clean, 30 and 15 dB
  dev-voice  held-out voices (training speeds), clean
  dev-20db   held-out voices at 20 dB, dev-10db at 10 dB
  dev-speed  training voices at held-out speeds, clean
  flite      flite's voices, clean (the peer set; never trained on)
"""
import argparse
import hashlib
import os
import random
import struct
import subprocess
import sys
import tempfile
import wave

DIGITS = ["zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "oh"]
COMMANDS = ["yes", "no", "stop", "go", "up", "down", "on", "off", "help", "left", "right", "start",
            "cancel", "back", "next", "repeat"]

# Digit strings are MIN_STRING to MAX_STRING digits long.
MIN_STRING, MAX_STRING = 3, 7

# espeak-ng voices and variants (the variants change the voice's formants).
TRAIN_VOICES = ["en-us", "en-us+f3", "en-gb", "en-gb+m3", "en-us+m5", "en-gb-x-rp+f2", "en-us-nyc",
                "en-gb-scotland+m2"]
HELD_OUT_VOICES = ["en-029", "en-us+f4", "en-gb-x-gbclan+m4"]
REDUCED_TRAIN_VOICES = ["en-us", "en-us+f3"]
REDUCED_HELD_OUT_VOICES = ["en-gb"]
TRAIN_SPEEDS = [145, 165, 185]
HELD_OUT_SPEEDS = [125, 210]
FLITE_VOICES = ["slt", "rms", "awb"]
RATE = 16000

# Unit symbols: letters and digits only, so that none is a blank, a word
# separator, a stress mark, a comment or an alternative to the converter.
SYMBOLS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
STRESS = "',%=!"


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw).stdout


def phonemes(voice, text):
    """espeak-ng's phonemes of each word of text (stress marks dropped)."""
    out = run(["espeak-ng", "-v", voice, "-q", "-x", "--sep= ", text]).decode()
    words = [w.split() for w in out.strip().split("  ") if w.strip()]
    return [[p.strip(STRESS) for p in w if p.strip(STRESS)] for w in words]


def read_wav(path):
    with wave.open(path, "rb") as w:
        if w.getsampwidth() != 2 or w.getnchannels() != 1:
            raise SystemExit(f"{path}: not 16-bit mono")
        n = w.getnframes()
        return list(struct.unpack(f"<{n}h", w.readframes(n))), w.getframerate()


def write_wav(path, pcm):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(struct.pack(f"<{len(pcm)}h", *pcm))


def synth(engine, voice, text, speed, pitch, tmp):
    raw = os.path.join(tmp, "raw.wav")
    res = os.path.join(tmp, "res.wav")
    if engine == "espeak-ng":
        run(["espeak-ng", "-v", voice, "-s", str(speed), "-p", str(pitch), "-w", raw, text])
    else:
        run(["flite", "-voice", voice, "-t", text, "-o", raw])
    # sox resamples to the model's rate; without its dither (random) a run repeats.
    run(["sox", "-D", raw, "-r", str(RATE), "-c", "1", "-b", "16", res])
    return read_wav(res)[0]


def mix(pcm, gain, snr, rng, lead_ms):
    """The speech scaled by gain with lead_ms of noise (or silence) on either
    side, white noise snr dB below the speech's RMS (None: clean)."""
    lead = [0] * (RATE * lead_ms // 1000)
    x = lead + [s * gain for s in pcm] + lead
    speech = [s * gain for s in pcm if abs(s) > 64] or [1.0]
    rms = (sum(s * s for s in speech) / len(speech)) ** 0.5
    if snr is not None:
        sigma = rms / (10 ** (snr / 20))
        x = [s + rng.gauss(0.0, sigma) for s in x]
    else:
        # A whisper of dither, so the front end never sees digital silence.
        x = [s + rng.gauss(0.0, 2.0) for s in x]
    return [max(-32768, min(32767, int(round(s)))) for s in x]


def texts(rng, count):
    """count phrases: a third single digits, a third 3-7-digit strings, a
    third commands (every word comes up)."""
    out = []
    for i in range(count):
        kind = i % 3
        if kind == 0:
            out.append(DIGITS[(i // 3) % len(DIGITS)])
        elif kind == 1:
            out.append(" ".join(rng.choice(DIGITS) for _ in range(rng.randint(MIN_STRING, MAX_STRING))))
        else:
            out.append(COMMANDS[(i // 3) % len(COMMANDS)])
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--out", required=True)
    ap.add_argument("--reduced", action="store_true", help="few voices and phrases (for CI)")
    ap.add_argument("--seed", type=int, default=56)
    ap.add_argument("--flite", action="store_true", help="also the flite peer set")
    ap.add_argument("--per-condition", type=int, default=0, help="phrases per voice and speed (0: default)")
    a = ap.parse_args()

    train_voices = REDUCED_TRAIN_VOICES if a.reduced else TRAIN_VOICES
    held_voices = REDUCED_HELD_OUT_VOICES if a.reduced else HELD_OUT_VOICES
    per = a.per_condition or (12 if a.reduced else 45)
    os.makedirs(os.path.join(a.out, "wav"), exist_ok=True)
    rng = random.Random(a.seed)

    # (split, engine, voice, speed, noises, phrases)
    plan = []
    for v in train_voices:
        for s in TRAIN_SPEEDS:
            plan.append(("train", "espeak-ng", v, s, [None, 30, 15], per))
    for v in held_voices:
        s = TRAIN_SPEEDS[1]
        plan.append(("dev-voice", "espeak-ng", v, s, [None], per))
        plan.append(("dev-20db", "espeak-ng", v, s, [20], per))
        plan.append(("dev-10db", "espeak-ng", v, s, [10], per))
    if not a.reduced:
        for v in train_voices[:3]:
            for s in HELD_OUT_SPEEDS:
                plan.append(("dev-speed", "espeak-ng", v, s, [None], per // 2))
    if a.flite:
        for v in FLITE_VOICES[:1] if a.reduced else FLITE_VOICES:
            plan.append(("flite", "flite", v, 0, [None], per))

    units = {}      # espeak-ng phoneme -> symbol
    lexicon = {}    # word -> set of unit strings
    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        for split, engine, voice, speed, noises, count in plan:
            for n, text in enumerate(texts(rng, count)):
                noise = noises[n % len(noises)]
                pitch = rng.choice([30, 40, 50, 60, 70])
                gain = rng.choice([0.25, 0.5, 0.8, 1.0])
                words = text.split()
                # The units of what is spoken: espeak-ng's own phonemes for
                # its voice (flite's speech takes the en-us ones).
                ph = phonemes(voice if engine == "espeak-ng" else "en-us", text)
                if len(ph) != len(words):
                    print(f"make_data: {voice} '{text}': {len(ph)} phoneme words, skipped", file=sys.stderr)
                    continue
                syms = []
                for w, p in zip(words, ph):
                    for q in p:
                        if q not in units:
                            if len(units) == len(SYMBOLS):
                                raise SystemExit("make_data: more phonemes than unit symbols")
                            units[q] = SYMBOLS[len(units)]
                    s = "".join(units[q] for q in p)
                    syms.append(s)
                    lexicon.setdefault(w, set()).add(s)
                name = f"{split}-{engine[:2]}-{voice.replace('+', '_')}-{speed}-{n:03d}"
                pcm = synth(engine, voice, text, speed, pitch, tmp)
                pcm = mix(pcm, gain, noise, rng, rng.choice([150, 250, 400]))
                write_wav(os.path.join(a.out, "wav", name + ".wav"), pcm)
                rows.append([name, split, text, "|".join(syms), voice, str(speed), str(pitch), str(gain),
                             "clean" if noise is None else f"{noise}dB"])

    with open(os.path.join(a.out, "utterances.tsv"), "w") as f:
        f.write("#name\tsplit\twords\tunits\tvoice\tspeed\tpitch\tgain\tnoise\n")
        for r in rows:
            f.write("\t".join(r) + "\n")
    with open(os.path.join(a.out, "lexicon.tsv"), "w") as f:
        for w in sorted(lexicon):
            f.write(w + "\t" + "\t".join(sorted(lexicon[w])) + "\n")
    with open(os.path.join(a.out, "units.tsv"), "w") as f:
        for q, s in sorted(units.items(), key=lambda kv: kv[1]):
            f.write(f"{s}\t{q}\n")
    with open(os.path.join(a.out, "phrases.txt"), "w") as f:
        for w in DIGITS + COMMANDS:
            f.write(w + "\n")
    with open(os.path.join(a.out, "sequences.txt"), "w") as f:
        f.write(f"{MIN_STRING}-{MAX_STRING}:" + ",".join(DIGITS) + "\n")
    digest = hashlib.sha256()
    for r in rows:
        with open(os.path.join(a.out, "wav", r[0] + ".wav"), "rb") as g:
            digest.update(g.read())
    print(f"make_data: {len(rows)} utterances, {len(units)} units, audio sha256 {digest.hexdigest()[:16]}")


if __name__ == "__main__":
    main()
