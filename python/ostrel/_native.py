"""The package's own native entry points, module ``ostrel._ext``.

They are defined in the same shared library as ``ostrel_core``, so that both
share one engine and one worker pool; a library that defines two modules is
imported through a loader pointed at its file. Once loaded, the module is
imported as ``ostrel._ext`` (typed by ``_ext.pyi``).
"""

import importlib.machinery
import importlib.util
import sys
from types import ModuleType

from . import ostrel_core


def _load() -> ModuleType:
    name = "ostrel._ext"
    if name in sys.modules:
        return sys.modules[name]
    path = ostrel_core.__file__
    loader = importlib.machinery.ExtensionFileLoader(name, path)
    spec = importlib.util.spec_from_loader(name, loader, origin=path)
    assert spec is not None
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    sys.modules[name] = module
    return module


ext = _load()
