#!/usr/bin/env python3
"""The held-out word check and the scoring of scripts/eval/new_words.py."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "eval"))
import new_words  # noqa: E402


class Overlaps(unittest.TestCase):
    def test_words_that_are_not_new(self):
        # (word, rich words, training words, the reason or None)
        cases = [
            ("zebra", ["apple"], set(), None),
            ("stop", [], set(), "a word of the command data"),
            ("kitchen", [], set(), "a word of the command data"),   # an out-of-grammar word
            ("morning", [], set(), "a word of the command data"),   # a word of an out-of-grammar sentence
            ("zebra", [], {"zebra"}, "a word of the training data"),
            ("cat", ["cats"], set(), "in the rich training words (cats)"),
            ("ox", ["box"], set(), None),                           # too short to count as a part
            ("owl", ["bowl"], set(), "in the rich training words (bowl)"),
        ]
        for word, rich, trained, why in cases:
            with self.subTest(word=word, rich=rich):
                got = new_words.overlaps([word], rich, trained)
                self.assertEqual(got, [] if why is None else [f"{word}: {why}"])

    def test_a_word_listed_twice(self):
        self.assertEqual(new_words.overlaps(["zebra", "tiger", "zebra"], []), ["zebra: listed twice"])

    def test_shipped_lists_are_disjoint(self):
        words = new_words.read_words(os.path.join(new_words.here, "new_words.txt"))
        self.assertEqual(len(words), 50)
        self.assertEqual(new_words.overlaps(words, new_words.read_words(new_words.make_data.RICH_WORDS)), [])


class Rates(unittest.TestCase):
    def test_missing_and_wrong_words_are_errors(self):
        # (file, family, condition, word, ours, pocketsphinx)
        rows = [("a", "f", "clean", "red", "red", ""), ("b", "f", "clean", "cat", "dog", "cat"),
                ("c", "f", "clean", "tea", "", "tea"), ("d", "f", "clean", "box", "box", "box")]
        self.assertEqual(new_words.rates(rows), [50.0, 25.0])


if __name__ == "__main__":
    unittest.main()
