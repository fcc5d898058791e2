"""An independent model of the simulation's seeded source and its random
functions, written from their documented definitions (not from the C++).

Used by sim_oracle.py here and by the auth simulation's oracle."""

import datetime

M64 = (1 << 64) - 1


class Rand:
    def __init__(self, seed):
        x = seed & M64
        s = []
        for _ in range(4):
            x = (x + 0x9E3779B97F4A7C15) & M64
            z = x
            z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & M64
            z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & M64
            s.append(z ^ (z >> 31))
        self.s = s

    @staticmethod
    def _rotl(x, k):
        return ((x << k) | (x >> (64 - k))) & M64

    def uint64(self):
        s = self.s
        result = (self._rotl((s[1] * 5) & M64, 7) * 9) & M64
        t = (s[1] << 17) & M64
        s[2] ^= s[0]
        s[3] ^= s[1]
        s[1] ^= s[2]
        s[0] ^= s[3]
        s[2] ^= t
        s[3] = self._rotl(s[3], 45)
        return result

    def int63(self):
        return self.uint64() >> 1

    def intn(self, n):
        assert n > 0
        m = self.uint64() * n
        low = m & M64
        if low < n:
            threshold = ((1 << 64) - n) % n
            while low < threshold:
                m = self.uint64() * n
                low = m & M64
        return m >> 64

    int63n = intn

    def perm(self, n):
        p = list(range(n))
        for i in range(n - 1, 0, -1):
            j = self.intn(i + 1)
            p[i], p[j] = p[j], p[i]
        return p

    def int_below(self, n):
        assert n > 0
        bits = n.bit_length()
        words = (bits + 63) // 64
        top = bits % 64
        while True:
            v = 0
            for i in range(words):
                w = self.uint64()
                if i == words - 1 and top:
                    w &= (1 << top) - 1
                v |= w << (64 * i)
            if v < n:
                return v


LETTERS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"


def rand_string(r, n):
    b = [""] * n
    cache, remain = r.int63(), 10
    i = n - 1
    while i >= 0:
        if remain == 0:
            cache, remain = r.int63(), 10
        idx = cache & 63
        if idx < 52:
            b[i] = LETTERS[idx]
            i -= 1
        cache >>= 6
        remain -= 1
    return "".join(b)


def rand_positive_int(r, mx):
    if mx < 1:
        return None
    if mx == 1:
        return 1
    return r.int_below(mx - 1) + 1


def random_amount(r, mx):
    c = r.intn(10)
    if c == 0:
        return 0
    if c == 1:
        return mx
    if mx <= 0:
        return 0
    return r.int_below(mx)


def rand_timestamp(r):
    start = int(datetime.datetime(2062, 1, 1, 1, 1, 1, tzinfo=datetime.timezone.utc).timestamp())
    return start + r.int63n(6307200000)


def rand_subset_coins(r, coins):
    """coins: list of (denom, amount) sorted by denom."""
    if not coins:
        return []
    idx = r.intn(len(coins))
    amt = rand_positive_int(r, coins[idx][1])
    if amt is None:
        return []
    out = [(coins[idx][0], amt)]
    for i, (d, a) in enumerate(coins):
        if i == idx:
            continue
        if r.intn(2) == 1:
            x = rand_positive_int(r, a)
            if x is not None:
                out.append((d, x))
    return sorted(out)


def random_fees(r, coins):
    if not coins:
        return []
    perm = r.perm(len(coins))
    c = None
    for i in perm:
        c = coins[i]
        if c[1] != 0:
            break
    if c[1] == 0:
        return "error: no coins found for random fees"
    return [(c[0], rand_positive_int(r, c[1]))]


def coins_text(coins):
    if isinstance(coins, str):
        return coins
    return ",".join("%d%s" % (a, d) for d, a in coins)
