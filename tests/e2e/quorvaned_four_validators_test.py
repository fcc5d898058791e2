#!/usr/bin/env python3
"""Four validators run by `Quorvaned start` on homes made by `init`, their
validators by gentxs collected into one genesis, linked by TCP persistent
peers on 127.0.0.1: they reach height 20 with equal app hashes; one killed
at height 8 catches up by block sync.

Usage: quorvaned_four_validators_test.py <path to Quorvaned>
"""
import os
import sys
import tempfile

from harness import Checks, clean_env
from node_checks import run_four
from quorvaned_node import gentx_network, node_id


def main():
    binary = os.path.abspath(sys.argv[1])
    c = Checks()
    with tempfile.TemporaryDirectory() as d:
        homes = gentx_network(4, binary, d, "e2e-four", clean_env(d))
        for h in homes:
            h.set_gas_prices("0stake")
        run_four(homes, [node_id(h) for h in homes], c)
    return c.exit_code()


if __name__ == "__main__":
    sys.exit(main())
