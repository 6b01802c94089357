"""What the check_*.py scripts share: an upright word box, and one printed
line per case with a count of the failures."""


def upright(left, top, right, bottom):
    """The engine's rotated box of an axis-aligned word."""
    return {"center_x": (left + right) / 2, "center_y": (top + bottom) / 2, "up_x": 0.0, "up_y": 1.0,
            "width": right - left, "height": bottom - top}


failed = 0


def check(name, got, want):
    global failed
    ok = got == want
    failed += not ok
    print(f"{'ok  ' if ok else 'FAIL'} {name}: {got}" + ("" if ok else f", want {want}"))


def exit_status():
    return 1 if failed else 0
