# SPDX-License-Identifier: GPL-2.0-or-later
"""What the measurement scripts of bench/ report of their repetitions."""


def quartiles(values):
    """(first quartile, median, third quartile), by linear interpolation."""
    ordered = sorted(values)

    def at(q):
        position = q * (len(ordered) - 1)
        low = int(position)
        high = min(low + 1, len(ordered) - 1)
        return ordered[low] + (ordered[high] - ordered[low]) * (position - low)

    return at(0.25), at(0.5), at(0.75)
