"""Command line shared by the table generators: write the table source, or
check that a committed one is what a fresh run writes."""


def main(argv, render, doc):
    """`GEN OUT.cpp` writes render() to OUT.cpp; `GEN --check CPP` exits 1
    when CPP differs from it."""
    if len(argv) == 3 and argv[1] == "--check":
        with open(argv[2]) as f:
            same = f.read() == render()
        if not same:
            print("%s differs from a fresh run of the generator" % argv[2])
        return 0 if same else 1
    if len(argv) == 2:
        with open(argv[1], "w") as f:
            f.write(render())
        return 0
    print(doc)
    return 2
