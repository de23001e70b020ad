"""Writes kezdsp's type stubs (kezdsp/__init__.pyi) from the engine's
catalogue as kez_catalogue_json wrote it, with the code that makes the
classes at import (kezdsp/_effects.py, loaded by its path: the package
itself needs the extension, which a cross build cannot load).

    python3 write_stubs.py CATALOGUE.json OUT.pyi
"""

import importlib.util
import json
import pathlib
import sys


def main() -> None:
    catalogue, out = sys.argv[1:3]
    path = pathlib.Path(__file__).parent / "kezdsp" / "_effects.py"
    found = importlib.util.spec_from_file_location("kezdsp_effects", path)
    effects = importlib.util.module_from_spec(found)
    sys.modules[found.name] = effects  # the dataclasses look their module up
    found.loader.exec_module(effects)
    infos = effects.infos_from(json.loads(pathlib.Path(catalogue).read_text()))
    pathlib.Path(out).write_text(effects.stub_text(infos))


if __name__ == "__main__":
    main()
