#!/usr/bin/env python3
"""Synthetic speech for the command model: digits, digit strings, commands.

    make_data.py --out DIR [--reduced] [--seed S] [--flite] [--festival]
                 [--rich-words FILE|none]

Every utterance is spoken by espeak-ng (with --flite also by flite, with
--festival by festival) at 16 kHz, 16-bit mono, with a voice, speed, pitch
and gain, and mixed with noise at a signal-to-noise ratio; all choices come
from fixed seeds, so a run repeats. Training utterances are augmented by
sox: one of a speed change (0.85-1.15), a pitch shift (up to 4 semitones
either way), room reverberation and telephone band-limiting (or none), and
white, pink, brown or babble noise (other training utterances mixed) at 5
to 30 dB, or none. Writes

  DIR/wav/NAME.wav      the audio
  DIR/utterances.tsv    NAME, split, words, phones (the units of each word,
                        "|" between words), voice, speed, pitch, gain, noise
  DIR/lexicon.tsv       word TAB units: every pronunciation espeak-ng gave
  DIR/units.tsv         unit symbols TAB espeak-ng phoneme (two symbols for
                        a diphthong of SPLIT: its first and second half)
  DIR/phrases.txt       the phrase list of the grammar (one per line)
  DIR/sequences.txt     the grammar's word sequences, one rule a line:
                        MIN-MAX:WORD,WORD,... (the digit strings)

The units are espeak-ng's phonemes (stress marks dropped), each mapped to
one printable character that the engine's phonetic converter treats as an
ordinary symbol. The held-out sets are split by voice, speed and noise,
never at random:

  train      training voices (espeak-ng's, flite's awb, festival's
             ked_diphone), training speeds, augmented; also the words of
             --rich-words (default rich_words.txt beside this script) said
             alone, each by RICH_SPEAKERS of the US English espeak-ng
             voices and speeds and the other synthesisers' training voices,
             so that the units meet contexts beyond the command words:
             trained on, but outside the grammar and lexicon.tsv
  dev-voice  held-out voices (training speeds), clean
  dev-20db   held-out voices at 20 dB, dev-10db at 10 dB
  dev-speed  training voices at held-out speeds, clean
  dev-repeat held-out voices, clean, digit strings with a digit said two
             or three times in a row
  FAMILY, FAMILY-20db, FAMILY-10db
             held-out voices of the other synthesisers, clean and with
             white noise: flite-kal, flite-rms, flite-slt, festival-kal
             (kal_diphone), festival-slt (cmu_us_slt_arctic_hts); the
             same speakers as flite's kal and slt, never trained on
  oog        out of grammar, for rejection only: sentences and words
             outside the vocabulary by held-out voices, tones, keypad
             tones, white, pink and brown noise, near-silence (the
             words column empty; a signal's voice column names its kind)
"""
import argparse
import hashlib
import math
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

# Out-of-grammar speech: sentences and words outside the vocabulary.
OOG_SENTENCES = ["hello how are you", "what time is it", "turn on the kitchen lights", "call my sister",
                 "play some music please", "the weather is nice today", "open the garage door",
                 "how much does it cost", "good morning everybody", "set an alarm for later"]
OOG_WORDS = ["forward", "lights", "kitchen", "hello", "music", "window", "garden", "maybe", "thanks", "again",
             "open", "close", "volume", "pause", "weather", "alarm"]
# Non-speech signals: (kind, parameter).
OOG_SIGNALS = [("tone", 440), ("tone", 1000), ("tone", 250), ("keypad", "5551234"), ("keypad", "90210"),
               ("white", 0.05), ("pink", 0.1), ("brown", 0.2), ("white", 0.005), ("silence", 0)]
KEYPAD_LOW, KEYPAD_HIGH = [697, 770, 852, 941], [1209, 1336, 1477, 1633]
KEYPAD_KEYS = ["123A", "456B", "789C", "*0#D"]

# Digit strings are MIN_STRING to MAX_STRING digits long.
MIN_STRING, MAX_STRING = 3, 7

# espeak-ng voices and variants (the variants change the voice's formants);
# none of the held-out ones, nor their base voices where they have one of
# their own (en-029, en-gb-x-gbclan).
TRAIN_VOICES = ["en-us", "en-us+f3", "en-gb", "en-gb+m3", "en-us+m5", "en-gb-x-rp+f2", "en-us-nyc",
                "en-gb-scotland+m2", "en-us+f1", "en-gb+f5", "en-us+m1", "en-gb-x-gbcwmd+m6", "en-us-nyc+f2",
                "en-gb-x-rp+m7", "en-us+klatt", "en-gb+croak", "en-us+whisper"]
HELD_OUT_VOICES = ["en-029", "en-us+f4", "en-gb-x-gbclan+m4"]
REDUCED_TRAIN_VOICES = ["en-us", "en-us+f3"]
REDUCED_HELD_OUT_VOICES = ["en-gb"]
TRAIN_SPEEDS = [145, 165, 185]
HELD_OUT_SPEEDS = [125, 210]
# Other synthesisers: (engine, voice, family) trained on, and held out.
OTHER_TRAIN = [("flite", "awb"), ("festival", "ked_diphone")]
OTHER_HELD_OUT = [("flite", "kal", "flite-kal"), ("flite", "rms", "flite-rms"), ("flite", "slt", "flite-slt"),
                  ("festival", "kal_diphone", "festival-kal"), ("festival", "cmu_us_slt_arctic_hts", "festival-slt")]
# Training augmentation by sox (None: the voice as synthesised).
AUGMENT = [None, "speed", "pitch", "reverb", "telephone"]
BABBLE_POOL = 30
TRAIN_NOISES = [None, ("white", 30), ("pink", 20), ("brown", 15), None, ("babble", 10), ("white", 5),
                ("pink", 10), ("babble", 20), ("brown", 25)]
RATE = 16000
# Each word of the phonetically rich set is said by this many training
# conditions; reduced: every RICH_REDUCED_EVERY-th word, by one (the whole
# set would make the CI run six times as long).
RICH_SPEAKERS = 3
RICH_REDUCED_EVERY = 4
RICH_WORDS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "rich_words.txt")

# Unit symbols: letters and digits, then (for the rich words' phonemes) the
# punctuation that the converter and the word-list tools also take as an
# ordinary symbol, so that none is a blank, a word separator, a stress mark,
# a comment or an alternative to the converter, nor the "|" between words.
SYMBOLS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789" + "+-*/<>@[]^{}$&"
# Diphthongs that get two units, their first and their second half (six
# states): with three states, the first one of a diphthong takes nearly all
# of its frames, and a diphthong said twice in a row ("oh oh") costs hardly
# more as one.
SPLIT = {"oU", "aI", "aI2", "eI", "aU"}
STRESS = "',%=!"


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw).stdout


def phonemes(voice, text):
    """espeak-ng's phonemes of each word of text (stress marks dropped)."""
    out = run(["espeak-ng", "-v", voice, "-q", "-x", "--sep= ", text]).decode()
    words = [w.split() for w in out.strip().split("  ") if w.strip()]
    return [[p.strip(STRESS) for p in w if p.strip(STRESS)] for w in words]


def add_units(units, phonemes):
    """Gives each phoneme new to units (phoneme -> its unit symbols) the
    next free symbols, two for a diphthong of SPLIT; False, with nothing
    added, when the symbols do not suffice."""
    new = list(dict.fromkeys(q for q in phonemes if q not in units))
    taken = sum(len(v) for v in units.values())
    if taken + sum(2 if q in SPLIT else 1 for q in new) > len(SYMBOLS):
        return False
    for q in new:
        need = 2 if q in SPLIT else 1
        units[q] = SYMBOLS[taken:taken + need]
        taken += need
    return True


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


def augmentation(kind, rng):
    """The sox effects of one augmentation (with its random amount)."""
    if kind == "speed":
        return ["speed", f"{rng.uniform(0.85, 1.15):.3f}"]
    if kind == "pitch":
        return ["pitch", str(rng.randint(-400, 400))]
    if kind == "reverb":
        return ["reverb", str(rng.randint(20, 60)), "50", str(rng.randint(30, 90))]
    if kind == "telephone":
        return ["sinc", "300-3400"]
    return []


def synth(engine, voice, text, speed, pitch, tmp, effects=()):
    raw = os.path.join(tmp, "raw.wav")
    res = os.path.join(tmp, "res.wav")
    if engine == "espeak-ng":
        run(["espeak-ng", "-v", voice, "-s", str(speed), "-p", str(pitch), "-w", raw, text])
    elif engine == "flite":
        run(["flite", "-voice", voice, "-t", text, "-o", raw])
    else:
        # The text on standard input: festival reads no command from it.
        run(["text2wave", "-eval", f"(voice_{voice})", "-o", raw], input=text.encode())
    # sox resamples to the model's rate; without its dither (random) a run repeats.
    run(["sox", "-D", raw, "-r", str(RATE), "-c", "1", "-b", "16", res] + list(effects))
    return read_wav(res)[0]


def noise_samples(kind, n, rng, babble=()):
    """n samples of unit RMS: white, pink (three one-pole stages
    approximate 1/f), brown (leaky integration) or babble (three of the
    given utterances summed, each from a random point, repeated to length)."""
    if kind == "babble" and babble:
        w = [0.0] * n
        for _ in range(3):
            b = babble[rng.randrange(len(babble))]
            at = rng.randrange(len(b))
            for t in range(n):
                w[t] += b[(at + t) % len(b)]
    else:
        w = [rng.gauss(0.0, 1.0) for _ in range(n)]
    if kind == "pink":
        b0 = b1 = b2 = 0.0
        y = []
        for v in w:
            b0 = 0.99765 * b0 + v * 0.0990460
            b1 = 0.96300 * b1 + v * 0.2965164
            b2 = 0.57000 * b2 + v * 1.0526913
            y.append(b0 + b1 + b2 + v * 0.1848)
        w = y
    elif kind == "brown":
        acc, y = 0.0, []
        for v in w:
            acc = 0.998 * acc + v
            y.append(acc)
        w = y
    rms = (sum(v * v for v in w) / max(1, n)) ** 0.5 or 1.0
    return [v / rms for v in w]


def noise_label(noise):
    if noise is None:
        return "clean"
    return f"{noise[0]}-{noise[1]}dB" if isinstance(noise, tuple) else f"{noise}dB"


def mix(pcm, gain, noise, rng, lead_ms, babble=()):
    """The speech scaled by gain with lead_ms of noise (or silence) on either
    side; noise is None (clean), a signal-to-noise ratio in dB of white
    noise, or (kind, dB) of noise_samples' kinds, below the speech's RMS."""
    lead = [0] * (RATE * lead_ms // 1000)
    x = lead + [s * gain for s in pcm] + lead
    speech = [s * gain for s in pcm if abs(s) > 64] or [1.0]
    rms = (sum(s * s for s in speech) / len(speech)) ** 0.5
    if noise is not None:
        kind, snr = noise if isinstance(noise, tuple) else ("white", noise)
        sigma = rms / (10 ** (snr / 20))
        x = [s + sigma * v for s, v in zip(x, noise_samples(kind, len(x), rng, babble))]
    else:
        # A whisper of dither, so the front end never sees digital silence.
        x = [s + rng.gauss(0.0, 2.0) for s in x]
    return [max(-32768, min(32767, int(round(s)))) for s in x]


def digit_string(rng, repeat):
    """A 3-7-digit string; with repeat, one digit said two or three times
    in a row ("oh oh five", "five five five"), as phone numbers have them:
    random strings alone hold too few for the models to learn where one
    repeated word ends and the next begins."""
    n = rng.randint(MIN_STRING, MAX_STRING)
    words = [rng.choice(DIGITS) for _ in range(n)]
    if repeat:
        run = min(n, rng.choice([2, 2, 3]))
        at = rng.randint(0, n - run)
        words[at:at + run] = [rng.choice(DIGITS)] * run
    return " ".join(words)


def signal(kind, param, rng):
    """A non-speech signal of about 1.5 s at RATE, 16-bit."""
    n = int(1.5 * RATE)
    if kind == "tone":
        x = [8000 * math.sin(2 * math.pi * param * t / RATE) for t in range(n)]
    elif kind == "keypad":
        x = []
        for key in param:
            row = next(r for r, keys in enumerate(KEYPAD_KEYS) if key in keys)
            lo, hi = KEYPAD_LOW[row], KEYPAD_HIGH[KEYPAD_KEYS[row].index(key)]
            on = int(0.12 * RATE)
            x += [5000 * (math.sin(2 * math.pi * lo * t / RATE) + math.sin(2 * math.pi * hi * t / RATE))
                  for t in range(on)]
            x += [0.0] * int(0.08 * RATE)
    elif kind in ("white", "pink", "brown"):
        x = [32767 * param * v for v in noise_samples(kind, n, rng)]
    else:
        x = [rng.gauss(0.0, 2.0) for _ in range(n)]
    return [max(-32768, min(32767, int(round(v)))) for v in x]


def texts(rng, count, repeats=False):
    """count phrases: a third single digits, a third 3-7-digit strings (every
    other one with a repeated digit), a third commands (every word comes
    up). With repeats, every phrase is a digit string with a repeated digit."""
    out = []
    for i in range(count):
        kind = i % 3
        if repeats:
            out.append(digit_string(rng, True))
        elif kind == 0:
            out.append(DIGITS[(i // 3) % len(DIGITS)])
        elif kind == 1:
            out.append(digit_string(rng, (i // 3) % 2 == 1))
        else:
            out.append(COMMANDS[(i // 3) % len(COMMANDS)])
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--out", required=True)
    ap.add_argument("--reduced", action="store_true", help="few voices and phrases (for CI)")
    ap.add_argument("--seed", type=int, default=56)
    ap.add_argument("--flite", action="store_true", help="also flite's voices (awb trained, kal, rms, slt held out)")
    ap.add_argument("--festival", action="store_true",
                    help="also festival's voices (ked_diphone trained, kal_diphone, cmu_us_slt_arctic_hts held out)")
    ap.add_argument("--per-condition", type=int, default=0, help="phrases per voice and speed (0: default)")
    ap.add_argument("--rich-words", default=RICH_WORDS,
                    help="words said alone for training, one a line (none: no such words)")
    a = ap.parse_args()

    train_voices = REDUCED_TRAIN_VOICES if a.reduced else TRAIN_VOICES
    held_voices = REDUCED_HELD_OUT_VOICES if a.reduced else HELD_OUT_VOICES
    per = a.per_condition or (12 if a.reduced else 45)
    os.makedirs(os.path.join(a.out, "wav"), exist_ok=True)
    rng = random.Random(a.seed)

    engines = {"espeak-ng"} | ({"flite"} if a.flite else set()) | ({"festival"} if a.festival else set())
    # (split, engine, voice, speed, noises, phrases)
    plan = []
    for v in train_voices:
        for s in TRAIN_SPEEDS:
            plan.append(("train", "espeak-ng", v, s, TRAIN_NOISES, per))
    for engine, v in OTHER_TRAIN:
        if engine in engines:
            plan.append(("train", engine, v, 0, TRAIN_NOISES, per if a.reduced else 3 * per))
    for v in held_voices:
        s = TRAIN_SPEEDS[1]
        plan.append(("dev-voice", "espeak-ng", v, s, [None], per))
        plan.append(("dev-20db", "espeak-ng", v, s, [20], per))
        plan.append(("dev-10db", "espeak-ng", v, s, [10], per))
        plan.append(("dev-repeat", "espeak-ng", v, s, [None], per // 2))
    if not a.reduced:
        for v in train_voices[:3]:
            for s in HELD_OUT_SPEEDS:
                plan.append(("dev-speed", "espeak-ng", v, s, [None], per // 2))
    held_other = [h for h in OTHER_HELD_OUT if h[0] in engines]
    for engine, v, family in held_other[:1] if a.reduced else held_other:
        plan.append((family, engine, v, 0, [None], per))
        plan.append((family + "-20db", engine, v, 0, [20], per // 2))
        plan.append((family + "-10db", engine, v, 0, [10], per // 2))

    oog = []  # (engine, voice, text)
    for i, v in enumerate(held_voices):
        for j, t in enumerate(OOG_SENTENCES + OOG_WORDS):
            if (i + j) % len(held_voices) == 0 or not a.reduced:
                oog.append(("espeak-ng", v, t))
    for engine, v, _ in held_other[:1] if a.reduced else held_other[2:4]:
        for t in OOG_SENTENCES + OOG_WORDS:
            oog.append((engine, v, t))

    rich = []  # (engine, voice, speed, word): the rich words' utterances
    if a.rich_words != "none":
        words = [l.strip() for l in open(a.rich_words) if l.strip() and not l.startswith("#")]
        if a.reduced:
            words = words[::RICH_REDUCED_EVERY]
        # US English voices only: their phonemes are the ones that plain
        # words are pronounced with (and the symbols would not suffice for
        # every voice's own).
        conds = [(e, v, s) for split, e, v, s, _, _ in plan
                 if split == "train" and (e != "espeak-ng" or v.startswith("en-us"))]
        times = min(len(conds), 1 if a.reduced else RICH_SPEAKERS)
        # The copies of a word far apart in the list: other voices, not
        # only other speeds of one.
        step = len(conds) // times if times else 1
        rich = [conds[(i + c * step) % len(conds)] + (w,) for i, w in enumerate(words) for c in range(times)]

    babble = []     # the last training utterances, for babble noise
    units = {}      # espeak-ng phoneme -> its unit symbols
    lexicon = {}    # word -> set of unit strings
    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        for split, engine, voice, speed, noises, count in plan:
            for n, text in enumerate(texts(rng, count, split == "dev-repeat")):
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
                    if not add_units(units, p):
                        raise SystemExit("make_data: more phonemes than unit symbols")
                    s = "".join(units[q] for q in p)
                    syms.append(s)
                    lexicon.setdefault(w, set()).add(s)
                name = f"{split}-{engine[:2]}-{voice.replace('+', '_')}-{speed}-{n:03d}"
                aug = rng.choice(AUGMENT) if split == "train" else None
                raw = synth(engine, voice, text, speed, pitch, tmp, augmentation(aug, rng))
                pcm = mix(raw, gain, noise, rng, rng.choice([150, 250, 400]), babble)
                if split == "train":
                    babble = (babble + [raw])[-BABBLE_POOL:]
                write_wav(os.path.join(a.out, "wav", name + ".wav"), pcm)
                rows.append([name, split, text, "|".join(syms), voice, str(speed), str(pitch), str(gain),
                             noise_label(noise) + ("" if aug is None else "+" + aug)])

        for n, (engine, voice, text) in enumerate(oog):
            name = f"oog-{engine[:2]}-{voice.replace('+', '_')}-{n:03d}"
            pcm = synth(engine, voice, text, TRAIN_SPEEDS[1], 50, tmp)
            noise = [None, None, 20][n % 3]
            write_wav(os.path.join(a.out, "wav", name + ".wav"), mix(pcm, 0.5, noise, rng, 250))
            rows.append([name, "oog", "", "", voice, str(TRAIN_SPEEDS[1]), "50", "0.5",
                         "clean" if noise is None else f"{noise}dB"])
        for n, (kind, param) in enumerate(OOG_SIGNALS):
            name = f"oog-signal-{kind}-{n:03d}"
            write_wav(os.path.join(a.out, "wav", name + ".wav"), signal(kind, param, rng))
            rows.append([name, "oog", "", "", f"{kind}:{param}", "0", "0", "1", "clean"])

        # The rich words last, from a generator of their own: the other
        # utterances stay the same with or without them.
        wrng = random.Random(a.seed + 1)
        for n, (engine, voice, speed, word) in enumerate(rich):
            ph = phonemes(voice if engine == "espeak-ng" else "en-us", word)
            if len(ph) != 1 or not add_units(units, ph[0]):
                print(f"make_data: {voice} '{word}': {len(ph)} phoneme words or too many units, skipped",
                      file=sys.stderr)
                continue
            noise = TRAIN_NOISES[n % len(TRAIN_NOISES)]
            pitch, gain = wrng.choice([30, 40, 50, 60, 70]), wrng.choice([0.25, 0.5, 0.8, 1.0])
            aug = wrng.choice(AUGMENT)
            raw = synth(engine, voice, word, speed, pitch, tmp, augmentation(aug, wrng))
            pcm = mix(raw, gain, noise, wrng, wrng.choice([150, 250, 400]), babble)
            name = f"train-words-{engine[:2]}-{voice.replace('+', '_')}-{speed}-{n:04d}"
            write_wav(os.path.join(a.out, "wav", name + ".wav"), pcm)
            rows.append([name, "train", word, "".join(units[q] for q in ph[0]), voice, str(speed), str(pitch),
                         str(gain), noise_label(noise) + ("" if aug is None else "+" + aug)])

    with open(os.path.join(a.out, "utterances.tsv"), "w") as f:
        f.write("#name\tsplit\twords\tunits\tvoice\tspeed\tpitch\tgain\tnoise[+augmentation]\n")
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
