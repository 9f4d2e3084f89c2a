#!/usr/bin/env python3
"""minisign is the judge: the launcher's verdict on a corpus of signatures equals minisign -V's.

  minisign_judge.py --verdicts PROGRAM --work DIR [--wine-env SCRIPT --wine-state DIR]

Makes a corpus in DIR: two throw-away key pairs, a few small files signed by minisign with
trusted comments that satisfy the launcher's own file:/timestamp: rules, and signatures mutated
in every field, keys of small order and non-canonical ones. Each case is judged by
`minisign -V -m FILE -x SIG -P KEY` and by PROGRAM (signature_verdicts, the launcher's code;
under Wine when --wine-env is given). Prints one row per case and the counts; fails on any
disagreement. The designed differences are listed in EXPECTED_DIFFERENCES, each with its reason;
they must show as differences (a row listed there that agrees fails the run too)."""

import argparse
import base64
import ctypes
import ctypes.util
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import check_cases  # noqa: E402

# Seconds one minisign run, and the launcher's run over the whole corpus, may take.
MINISIGN_LIMIT_S = 20
VERDICTS_LIMIT_S = 120

TAB = "\t"
TIMESTAMP = 1700000000
# The group order L of Ed25519, for S + L.
GROUP_ORDER = 2**252 + 27742317777372353535851937790883648493

# Encodings of points of small order (the neutral element, order 2, 4 and 8, with sign bits),
# and non-canonical encodings (y not below 2^255-19). A key with any of them must be refused.
SMALL_ORDER_POINTS = {
    "neutral": "01" + "00" * 31,
    "neutral_sign_bit": "01" + "00" * 30 + "80",
    "order2": "ec" + "ff" * 30 + "7f",
    "order4": "00" * 32,
    "order4_sign_bit": "00" * 31 + "80",
    "order8": "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
    "order8_other": "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
}
NON_CANONICAL_POINTS = {
    "y_is_p": "ed" + "ff" * 30 + "7f",
    "y_is_p_plus_1": "ee" + "ff" * 30 + "7f",
    "y_is_p_plus_3": "f0" + "ff" * 30 + "7f",
    "y_is_2_255_minus_1": "ff" * 31 + "7f",
}

# Cases where the launcher refuses what minisign accepts, by design.
EXPECTED_DIFFERENCES = {
    "legacy_Ed": "legacy signatures (algorithm Ed, over the raw file) are refused by design; "
    "the launcher takes prehashed ED ones only",
    "too_large": "the launcher reads at most 8 KB of a signature file (minisign ignores what "
    "follows the fourth line, however long)",
    "key_mixed_order": "the launcher takes only keys in the prime-order group (every key "
    "minisign makes is one); minisign verifies with a key that has a small-order part",
}


class Sodium:
    """The build machine's libsodium, for the cases minisign cannot make: signatures by a key
    with a small-order part."""

    def __init__(self):
        self.lib = ctypes.CDLL(ctypes.util.find_library("sodium") or "libsodium.so.23")
        if self.lib.sodium_init() < 0:
            raise RuntimeError("sodium_init failed")

    def digest(self, data):
        out = ctypes.create_string_buffer(64)
        self.lib.crypto_generichash(out, 64, data, ctypes.c_ulonglong(len(data)), None, 0)
        return out.raw

    def seed_keypair(self, seed):
        pk, sk = ctypes.create_string_buffer(32), ctypes.create_string_buffer(64)
        self.lib.crypto_sign_seed_keypair(pk, sk, seed)
        return pk.raw, sk.raw

    def add(self, p, q):
        out = ctypes.create_string_buffer(32)
        if self.lib.crypto_core_ed25519_add(out, p, q) != 0:
            raise RuntimeError("crypto_core_ed25519_add refused its points")
        return out.raw

    def sign(self, message, secret):
        sig = ctypes.create_string_buffer(64)
        self.lib.crypto_sign_detached(sig, None, message, ctypes.c_ulonglong(len(message)), secret)
        return sig.raw

    def verifies(self, sig, message, public):
        return (
            self.lib.crypto_sign_verify_detached(
                sig, message, ctypes.c_ulonglong(len(message)), public
            )
            == 0
        )


def b64(data):
    return base64.b64encode(data).decode("ascii")


def unb64(text):
    return base64.b64decode(text, validate=True)


class Key:
    def __init__(self, key_id, point, secret_file=None):
        self.key_id, self.point, self.secret_file = key_id, point, secret_file

    def line(self):
        return b64(b"Ed" + self.key_id + self.point)


def minisign_key(work, name):
    secret, public = check_cases.minisign_keys(work, name)
    with open(public) as f:
        raw = unb64(f.read().splitlines()[-1])
    return Key(raw[2:10], raw[10:42], secret)


def trusted_for(name, timestamp=TIMESTAMP):
    return "timestamp:%d%sfile:%s%shashed" % (timestamp, TAB, name, TAB)


def minisign_sign(key, work, name, out, legacy=False):
    command = ["minisign", "-S", "-s", key.secret_file, "-m", os.path.join(work, name)]
    command += ["-x", os.path.join(work, out), "-t", trusted_for(name)]
    if legacy:
        command.append("-l")
    subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True)
    with open(os.path.join(work, out), "rb") as f:
        return f.read()


class Signature:
    """The four lines of a .minisig file, as fields."""

    def __init__(self, text):
        lines = text.decode("utf-8").split("\n")
        assert len(lines) == 5 and lines[4] == "", text
        self.untrusted = lines[0]
        raw = unb64(lines[1])
        self.algorithm, self.key_id, self.sig = raw[:2], raw[2:10], bytearray(raw[10:])
        self.trusted = lines[2]
        self.global_sig = bytearray(unb64(lines[3]))

    def copy(self):
        return Signature(self.text())

    def lines(self):
        return [
            self.untrusted,
            b64(self.algorithm + self.key_id + bytes(self.sig)),
            self.trusted,
            b64(bytes(self.global_sig)),
        ]

    def text(self, end="\n"):
        return "".join(line + end for line in self.lines()).encode("utf-8")


def flip(buffer, index, bit):
    buffer[index] ^= 1 << bit


def add_group_order(buffer):
    s = int.from_bytes(buffer[32:64], "little") + GROUP_ORDER
    buffer[32:64] = s.to_bytes(32, "little")


class Corpus:
    def __init__(self, work):
        self.work = work
        self.cases = []  # (name, key line, signature file, signed file)

    def write(self, name, data):
        with open(os.path.join(self.work, name), "wb") as f:
            f.write(data)

    def add(self, name, key, signature_bytes, signed_file):
        sig_file = name + ".minisig"
        self.write(sig_file, signature_bytes)
        line = key if isinstance(key, str) else key.line()
        self.cases.append((name, line, sig_file, signed_file))


def edited(signature, edit):
    copy = signature.copy()
    edit(copy)
    return copy.text()


def line_edited(text, index, edit):
    lines = text.decode("utf-8").split("\n")
    lines[index] = edit(lines[index])
    return "\n".join(lines).encode("utf-8")


def signature_cases(corpus, key, base, name):
    """Every field of one good signature of `name`, mutated."""
    text = base.text()
    add = lambda case, data, k=key: corpus.add(case, k, data, name)  # noqa: E731

    add("valid_crlf", base.text("\r\n"))
    add("valid_no_final_newline", text[:-1])
    add(
        "untrusted_changed", edited(base, lambda s: setattr(s, "untrusted", "untrusted comment: x"))
    )
    add("untrusted_empty", edited(base, lambda s: setattr(s, "untrusted", "untrusted comment: ")))
    add("untrusted_prefix_missing", edited(base, lambda s: setattr(s, "untrusted", "comment: x")))
    add(
        "untrusted_prefix_case",
        edited(base, lambda s: setattr(s, "untrusted", "Untrusted comment: x")),
    )

    for where, index, bit in (
        ("R_first", 0, 0),
        ("R_last", 31, 7),
        ("S_first", 32, 0),
        ("S_high", 62, 3),
    ):
        add("sig_bit_" + where, edited(base, lambda s: flip(s.sig, index, bit)))
        add("global_bit_" + where, edited(base, lambda s: flip(s.global_sig, index, bit)))
    add("sig_S_plus_L", edited(base, lambda s: add_group_order(s.sig)))
    add("global_S_plus_L", edited(base, lambda s: add_group_order(s.global_sig)))
    neutral = bytes.fromhex(SMALL_ORDER_POINTS["neutral"])
    add("sig_R_neutral", edited(base, lambda s: s.sig.__setitem__(slice(0, 32), neutral)))
    add("sig_zero", edited(base, lambda s: setattr(s, "sig", bytearray(64))))
    add("global_zero", edited(base, lambda s: setattr(s, "global_sig", bytearray(64))))
    add("sig_is_global", edited(base, lambda s: setattr(s, "sig", bytearray(s.global_sig))))

    add(
        "key_id_bit",
        edited(base, lambda s: setattr(s, "key_id", bytes([s.key_id[0] ^ 1]) + s.key_id[1:])),
    )
    add("key_id_zero", edited(base, lambda s: setattr(s, "key_id", bytes(8))))
    for algorithm in (b"Ed", b"EE", b"ed", b"DE", b"\0\0"):
        label = algorithm.decode("ascii") if algorithm.isalpha() else "nul"
        add("algorithm_" + label, edited(base, lambda s: setattr(s, "algorithm", algorithm)))

    for case, trusted in (
        ("trusted_char_added", base.trusted + "x"),
        ("trusted_timestamp_changed", base.trusted.replace("timestamp:17", "timestamp:18")),
        ("trusted_empty", "trusted comment: "),
        ("trusted_tab_to_space", base.trusted.replace(TAB, " ")),
        ("trusted_trailing_space", base.trusted + " "),
        ("trusted_prefix_missing", base.trusted[len("trusted comment: ") :]),
        ("trusted_prefix_case", "Trusted" + base.trusted[len("trusted") :]),
    ):
        add(case, edited(base, lambda s: setattr(s, "trusted", trusted)))

    add("truncated_3_lines", "".join(l + "\n" for l in base.lines()[:3]).encode())
    add("truncated_2_lines", "".join(l + "\n" for l in base.lines()[:2]).encode())
    add("truncated_half", text[: len(text) // 2])
    add("truncated_empty", b"")
    add("sig_line_short", line_edited(text, 1, lambda l: l[:-4]))
    add("sig_line_long", line_edited(text, 1, lambda l: l + "AAAA"))
    add("global_line_short", line_edited(text, 3, lambda l: l[:-4]))
    add("global_line_long", line_edited(text, 3, lambda l: l + "AAAA"))
    add("sig_line_unpadded", line_edited(text, 1, lambda l: l.rstrip("=")))
    add("sig_line_space", line_edited(text, 1, lambda l: l + " "))
    add("global_line_space", line_edited(text, 3, lambda l: l + " "))
    # The last base64 digit of the signature line carries 2 bits beyond its 74 bytes.

    lines = base.lines()
    blank = lambda at: "".join(  # noqa: E731
        ("\n" if i == at else "") + l + "\n" for i, l in enumerate(lines)
    ).encode()
    add("blank_line_first", blank(0))
    add("blank_line_after_sig", blank(2))
    add("blank_line_before_global", blank(3))
    add("blank_line_last", text + b"\n")
    add("extra_line_last", text + b"untrusted comment: more\n")
    add("crlf_on_sig_line_only", line_edited(text, 1, lambda l: l + "\r"))
    add("cr_only", text.replace(b"\n", b"\r"))
    add("cr_cr_lf", text.replace(b"\n", b"\r\r\n"))
    add("garbage_after_last_line", text + b"\0\xff garbage")
    add("garbage_after_unended_last_line", text[:-1] + b"garbage")
    add("too_large", text + b"#" * 9000 + b"\n")
    # The bits of the last base64 digit beyond the bytes (the mask `used` keeps the others).
    digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"

    def leftover_set(line, at, used):
        value = (digits.index(line[at]) & used) | (0x3F & ~used)
        return line[:at] + digits[value] + line[at + 1 :]

    add("sig_line_padding_bits", line_edited(text, 1, lambda l: leftover_set(l, -2, 0x3C)))
    add("global_line_padding_bits", line_edited(text, 3, lambda l: leftover_set(l, -3, 0x30)))
    add("padding_inside", line_edited(text, 1, lambda l: l[:40] + "=" + l[41:]))
    add("url_safe_digit", line_edited(text, 1, lambda l: l[:40] + "-" + l[41:]))


def file_cases(corpus, key, good, name):
    """The good signature of `name` over other bytes."""
    with open(os.path.join(corpus.work, name), "rb") as f:
        data = f.read()
    for case, other in (
        ("file_byte_changed", data[:-1] + bytes([data[-1] ^ 1])),
        ("file_byte_added", data + b"\0"),
        ("file_truncated", data[:-1]),
    ):
        # Under a name of its own (the signature names `name`): the launcher checks the bytes
        # before the name, so its reason is still the signature's.
        other_name = case + ".dat"
        corpus.write(other_name, other)
        corpus.add(case, key, good.text(), other_name)


def key_cases(corpus, key, other, good, name):
    text = good.text()
    corpus.add("key_other", other, text, name)
    corpus.add("key_other_point_same_id", Key(key.key_id, other.point), text, name)
    corpus.add(
        "key_negated", Key(key.key_id, key.point[:31] + bytes([key.point[31] ^ 0x80])), text, name
    )
    for label, point in SMALL_ORDER_POINTS.items():
        corpus.add("key_small_order_" + label, Key(key.key_id, bytes.fromhex(point)), text, name)
    for label, point in NON_CANONICAL_POINTS.items():
        corpus.add("key_non_canonical_" + label, Key(key.key_id, bytes.fromhex(point)), text, name)
    line = key.line()
    corpus.add("key_line_short", line[:-4], text, name)
    corpus.add("key_prefix_ED", b64(b"ED" + key.key_id + key.point), text, name)


def mixed_order_case(corpus, sodium):
    """A key A + T (T of order 2) and a signature libsodium verifies with it: about every second
    message does, so the file and the trusted comment are varied until both lines verify."""
    public, secret = sodium.seed_keypair(bytes(range(32)))
    mixed = sodium.add(public, bytes.fromhex(SMALL_ORDER_POINTS["order2"]))
    secret = secret[:32] + mixed
    key_id = b"mixedkey"
    name = "mixed.txt"
    for n in range(64):
        data = b"a file signed by a key with a small-order part %d\n" % n
        sig = sodium.sign(sodium.digest(data), secret)
        if sodium.verifies(sig, sodium.digest(data), mixed):
            break
    else:
        raise RuntimeError("no message verified with the mixed-order key")
    corpus.write(name, data)
    for n in range(64):
        trusted = trusted_for(name, TIMESTAMP + n)
        global_sig = sodium.sign(sig + trusted.encode(), secret)
        if sodium.verifies(global_sig, sig + trusted.encode(), mixed):
            break
    else:
        raise RuntimeError("no trusted comment verified with the mixed-order key")
    text = "untrusted comment: mixed-order key\n%s\ntrusted comment: %s\n%s\n" % (
        b64(b"ED" + key_id + sig),
        trusted,
        b64(global_sig),
    )
    corpus.add("key_mixed_order", Key(key_id, mixed), text.encode(), name)


def make_corpus(work):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    corpus = Corpus(work)
    key, other = minisign_key(work, "k1"), minisign_key(work, "k2")
    files = {"empty.bin": b"", "small.txt": b"hello\n", "data.bin": os.urandom(70000)}
    goods = {}
    for name, data in files.items():
        corpus.write(name, data)
        goods[name] = Signature(minisign_sign(key, work, name, name + ".good"))
        corpus.add("valid_" + name.replace(".", "_"), key, goods[name].text(), name)
    corpus.add(
        "valid_other_key", other, minisign_sign(other, work, "small.txt", "o.good"), "small.txt"
    )
    corpus.add(
        "legacy_Ed", key, minisign_sign(key, work, "small.txt", "l.good", legacy=True), "small.txt"
    )
    corpus.add("sig_of_other_file", key, goods["small.txt"].text(), "data.bin")
    signature_cases(corpus, key, goods["small.txt"], "small.txt")
    file_cases(corpus, key, goods["data.bin"], "data.bin")
    key_cases(corpus, key, other, goods["small.txt"], "small.txt")
    mixed_order_case(corpus, Sodium())
    for secret in ("k1.key", "k2.key"):
        os.remove(os.path.join(work, secret))
    return corpus.cases


def minisign_verdict(work, case):
    name, key_line, sig_file, signed_file = case
    completed = subprocess.run(
        ["minisign", "-V", "-q", "-m", signed_file, "-x", sig_file, "-P", key_line],
        cwd=work,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        timeout=MINISIGN_LIMIT_S,
    )
    if completed.returncode == 0:
        return "accepted", ""
    reason = completed.stderr.decode("utf-8", "replace").strip().splitlines()
    return "refused", reason[-1] if reason else "exit %d" % completed.returncode


def launcher_verdicts(args, cases):
    with open(os.path.join(args.work, "cases.tsv"), "w", newline="\n") as f:
        for case in cases:
            assert all(TAB not in field and "\n" not in field for field in case), case
            f.write(TAB.join(case) + "\n")
    command = [args.verdicts, "cases.tsv"]
    if args.wine_env:
        command = [args.wine_env, args.wine_state, "test"] + command
    completed = subprocess.run(
        command,
        cwd=args.work,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        timeout=VERDICTS_LIMIT_S,
    )
    if completed.returncode != 0:
        sys.exit(
            "signature_verdicts failed (%d): %s" % (completed.returncode, completed.stderr.decode())
        )
    verdicts = {}
    for line in completed.stdout.decode("utf-8", "replace").splitlines():
        fields = line.rstrip("\r").split(TAB)
        verdicts[fields[0]] = (fields[1], fields[2] if len(fields) > 2 else "")
    return verdicts


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--verdicts", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--wine-env")
    parser.add_argument("--wine-state")
    args = parser.parse_args()
    args.work = os.path.abspath(args.work)
    args.verdicts = os.path.abspath(args.verdicts)
    cases = make_corpus(args.work)
    ours = launcher_verdicts(args, cases)
    counts = {"agree": 0, "expected": 0, "disagree": 0}
    print("%-36s %-9s %-9s %s" % ("case", "minisign", "launcher", "outcome"))
    for case in cases:
        name = case[0]
        judge, judge_reason = minisign_verdict(args.work, case)
        verdict, reason = ours.get(name, ("missing", "no verdict printed"))
        if name in EXPECTED_DIFFERENCES:
            outcome = "expected" if (judge, verdict) == ("accepted", "refused") else "disagree"
            note = EXPECTED_DIFFERENCES[name]
        else:
            outcome = "agree" if judge == verdict else "disagree"
            note = reason or judge_reason
        counts[outcome] += 1
        print("%-36s %-9s %-9s %-9s %s" % (name, judge, verdict, outcome, note))
    print(
        "cases %d, agreements %d, designed differences %d, disagreements %d"
        % (len(cases), counts["agree"], counts["expected"], counts["disagree"])
    )
    return 1 if counts["disagree"] else 0


if __name__ == "__main__":
    sys.exit(main())
