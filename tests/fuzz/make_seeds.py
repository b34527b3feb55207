#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into corpus/<target>/.

The seeds are small valid inputs in each target's input layout (see the
comment at the top of each *_fuzz.cpp); libFuzzer mutates from there.
Run from anywhere: python3 tests/fuzz/make_seeds.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
SEP = b"\n~~\n"


def field(text, width):
    b = text.encode("latin-1")[:width]
    return b + b" " * (width - len(b))


# --- Network packets: 24-byte header, node list, text. ---
def packet(main, minor, text, to_sys=0, to_user=0, from_sys=99, from_user=7, nodes=()):
    head = struct.pack("<hhhhHHHIIH", to_sys, to_user, from_sys, from_user, main, minor,
                       len(nodes), 671749653, len(text), 0)
    return head + b"".join(struct.pack("<h", n) for n in nodes) + text


def message(title, sender, body, date="Mon Jan 07 14:05:33 1991"):
    return title.encode() + b"\0" + sender.encode() + b"\r\n" + date.encode() + b"\r\n" + body.encode()


# --- Configuration records. ---
def syspaths(data_dir="DATA", msg_dir="MSGS"):
    b = bytearray(320)
    b[80:120] = field(data_dir, 40)
    b[280:320] = field(msg_dir, 40)
    return bytes(b)


def database(bases):
    out = b""
    for name, net_sub, link_sub in bases:
        b = bytearray(185)
        b[0:8] = field(name, 8)
        b[85:89] = struct.pack("<i", net_sub)
        b[121:125] = struct.pack("<i", link_sub)
        out += bytes(b)
    return out


def nethost(max_attempts=3, local=1, net_node=1234, net_dir="C:\\NET", link_node=77, link_dir="C:\\LINK"):
    b = bytearray(194)
    b[10:12] = struct.pack("<h", max_attempts)
    b[12:14] = struct.pack("<h", local)
    b[60:62] = struct.pack("<h", net_node)
    b[76:108] = field(net_dir, 32)
    b[160:162] = struct.pack("<h", link_node)
    b[162:194] = field(link_dir, 32)
    return bytes(b)


# --- Message base records (181 bytes) and their .bin. ---
def record(text_pos, text_len, author=5, addressee=0, name="Sam Sender", origin=1, dest=0,
           title="Hello", forwarded=0, sent=0):
    b = bytearray(181)
    struct.pack_into("<ii", b, 0, author, addressee)
    b[8:24] = field(name, 16)
    b[24:40] = field("", 16)
    struct.pack_into("<hh", b, 40, origin, dest)
    b[44:60] = field("", 16)
    b[60:124] = field(title, 64)
    struct.pack_into("<H", b, 124, forwarded)
    b[126:142] = field("12-23-2026 2026", 16)
    b[142:147] = field("03:00", 5)
    struct.pack_into("<H", b, 165, sent)
    struct.pack_into("<ii", b, 173, text_pos, text_len)
    return bytes(b)


def base(bodies, kw_per=None):
    kw_per = kw_per or {}
    dat, bin_ = b"", b""
    for i, body in enumerate(bodies):
        kw = kw_per.get(i, {})
        dat += record(len(bin_) + 1, len(body), **kw)
        bin_ += body
    return dat, bin_


# --- Node data of the dial. ---
def node_record(node, phone13):
    b = bytearray(68)
    struct.pack_into("<h", b, 0, node)
    b[2:15] = phone13.encode("latin-1")[:13].ljust(13, b"\0")
    return bytes(b)


def seeds():
    s = {}
    # unbundle: flags (1 = WWIVLink, 2 = list text follows: length byte, text; bits 2-3 grow the
    # first text by 0, 12000, 20000, 40000 bytes), then LOCAL.NET.
    post10 = packet(3, 10, message("Re: lunch", "Pat #3 @99", "See you at noon.\r\n"))
    email = packet(2, 0, message("Hi Jane", "Pat #3 @99", "Mail body\r\n"), to_sys=1234, to_user=1)
    gateway = packet(2, 0, message("Routed", "Pat #3 @99", "***5@3 forward this\r\n"), to_sys=1234, to_user=2)
    bbslist = packet(11, 3, b"BBS list data\r\n")
    unknown = packet(7, 0, b"??", nodes=(4, 5))
    lst = b"12\r\n34\r\n0\r\n56\r\n"
    prepost = packet(5, 23, message("Hosted", "Lee #8 @34", "To all subscribers\r\n"), from_sys=34)
    s["unbundle"] = {
        "empty": b"\0",
        "mixed": b"\0" + email + post10 + bbslist + unknown,
        "gateway": b"\0" + gateway,
        "prepost_link": b"\3" + bytes([len(lst)]) + lst + prepost + packet(3, 99, message("Lost", "X #1 @2", "dead\r\n")),
        "damaged_tail": b"\0" + post10 + post10[:30],
        "long_two_pieces": b"\4" + post10 + email,
        "long_stepped_over": b"\x0c" + bbslist + post10,
    }
    # config: flags (1 = WWIVLink; bits 1-2: 0 X, 1 B, 2 U), then SYSPATHS ~ DATABASE ~ NETHOST.
    bases = [("EMAIL", 0, 0), ("GENERAL", 10, 10), ("HOSTED", 23, 23)]
    cfg = syspaths() + SEP + database(bases) + SEP + nethost()
    s["config"] = {
        "usage": b"\0" + cfg,
        "bundle": b"\2" + cfg,
        "unbundle_link": b"\5" + cfg,
        "short_database": b"\0" + syspaths() + SEP + database(bases)[:100] + SEP + nethost(),
        "absolute_dirs": b"\0" + syspaths("C:\\TARN\\DATA", "C:\\TARN\\MSGS") + SEP + database(bases[:1]) + SEP
                         + nethost(net_dir="NET"),
    }
    # bundle: flags (1 = WWIVLink, 2 = GENERAL.BIN grows by 40000 bytes), then EMAIL.DAT ~ EMAIL.BIN ~ GENERAL.DAT ~ GENERAL.BIN ~ N10.NET ~ NN10.NET.
    e_dat, e_bin = base([b"To node 5\r\n", b"Local only\r\n", b"To link node 7\r\n"],
                        {0: {"dest": 10005, "addressee": 4}, 1: {"dest": 1}, 2: {"dest": -7}})
    g_dat, g_bin = base([b"First post\r\n", b"Second post\r\n", b"From afar\r\n"],
                        {0: {"sent": 2}, 2: {"origin": 10034, "title": "Far" + " " * 61}})
    s["bundle"] = {
        "subscribers": b"\0" + SEP.join([e_dat, e_bin, g_dat, g_bin, b"5\r\n7\r\n0\r\n9\r\n", b""]),
        "hosts_link": b"\1" + SEP.join([e_dat, e_bin, g_dat, g_bin, b"", b"34\r\n"]),
        "both_lists": b"\0" + SEP.join([e_dat, e_bin, g_dat, g_bin, b"5\r\n", b"34\r\n"]),
        "long_bodies": b"\2" + SEP.join([b"", b"", record(1, 33000) + record(5, 20000), b"abcd", b"5\r\n"]),
        "body_outside": b"\0" + SEP.join([record(1, 500), b"short", g_dat, g_bin[:5]]),
    }
    # number: the bytes themselves.
    s["number"] = {
        "plain": b"12",
        "blanks": b" - 1 2 . 5 E + 3",
        "command": b"D12 C:\\TARN /LINK",
        "exponent_d": b"7.5D-1x",
        "split": b"NETWORK /N12 /A1 /P555\0junk /C0.000 /T123",
    }
    # dial: flags (1 = Z, 2 = WWIVLink, bits 2-4 MaxAttempts, 32 = s-file holds data),
    # then the node text ~ CALLOUT.NET ~ BBSDATA.NET.
    callout = b"@12 %AB\r\n\r\n@99\r\n@7 %\r\n@55 %<x\r\n"
    nodes = node_record(12, "555-1212-123x") + node_record(0, "000-0000-0000") + node_record(55, "555-5555-5555")
    s["dial"] = {
        "found": bytes([3 << 2]) + SEP.join([b"12", callout, nodes]),
        "retries_z": bytes([1 | (2 << 2) | 32]) + SEP.join([b"12", callout, nodes]),
        "node_zero": b"\0" + SEP.join([b"", callout, nodes]),
        "refused": b"\0" + SEP.join([b"55", callout, nodes]),
        "pipe_phone_link": b"\2" + SEP.join([b"0012.4", b"@12\r\n", node_record(12, "555|1212")]),
    }
    # binkp: flags (1 = we call, 2 = plain allowed, 4 = a file to send, 8 = small inbound limit,
    # 16 = the peer closes at the end), then the peer's writes.
    s["binkp"] = {
        "wwiv_answerer": bytes([1 | 4]) + SEP.join([
            cmd(0, b"OPT CRAM-MD5-" + b"ab" * 16) + cmd(0, b"VER networkb/5.9 binkp/1.0")
            + cmd(1, b"20000:20000/1@wwivnet"),
            cmd(4, b"secure") + cmd(3, b"s2.net 5 100 0 0A0B0C0D") + data(b"hello"),
            cmd(6, b"s1.net 20000 1") + cmd(5, b"")]),
        "wrong_answerer": bytes([1]) + cmd(1, b"20000:20000/9@wwivnet"),
        "wwiv_caller": bytes([4 | 16]) + SEP.join([
            b"", cmd(0, b"VER networkb/5.9 binkp/1.0") + cmd(1, b"20000:20000/3@wwivnet") + cmd(2, b"-"),
            cmd(3, b"s1.net 3 100 0") + data(b"abc") + data(b"abc"), cmd(6, b"s1.net 20000 1")]),
        "binkd_caller": bytes([8]) + cmd(0, b"VER binkd/1.1a-115/Linux binkp/1.1") + cmd(1, b" 20000:20000/2@wwivnet")
                        + cmd(2, b"CRAM-MD5-" + b"0" * 32) + cmd(3, b"big 1000 1 0") + cmd(3, b"empty 0 1 0") + data(b"")
                        + cmd(9, b"s1.net 20000 1 0") + cmd(10, b"s1.net 20000 1"),
    }
    return s


def cmd(cid, text):
    n = len(text) + 1
    return bytes([0x80 | (n >> 8), n & 0xFF, cid]) + text


def data(payload):
    return bytes([len(payload) >> 8, len(payload) & 0xFF]) + payload


def main():
    for target, files in seeds().items():
        d = os.path.join(HERE, "corpus", target)
        os.makedirs(d, exist_ok=True)
        for name, data in files.items():
            with open(os.path.join(d, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
