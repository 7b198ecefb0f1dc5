#!/usr/bin/env python3
"""Makes zelvortrack.html: the page with everything it loads inside it (the
style, the scripts, the worker with the decoder's WebAssembly, the worklet
and the icon), for opening from a download folder without a server.

    single_file.py SITE_DIR OUT.html
"""
import base64
import json
import re
import sys
from pathlib import Path


def scriptText(value):
    # JSON inside <script>: no "</" may end the element early.
    return json.dumps(value).replace("</", "<\\/")


def main():
    site = Path(sys.argv[1])
    out = Path(sys.argv[2])
    read = lambda name: (site / name).read_text(encoding="utf-8")
    page = read("index.html")
    icon = "data:image/svg+xml;base64," + base64.b64encode((site / "icon.svg").read_bytes()).decode()
    inline = {
        # The decoder's scripts first, so that the worker finds them defined.
        "worker.js": "\n".join(read(name) for name in ("zelvor_core.js", "file_window.js", "worker.js")),
        # The worker that measures and exports: the larger core and the zip
        # writer.
        "measurer.js": "\n".join(read(name) for name in ("zelvor_export_core.js", "file_window.js",
                                                         "fflate.js", "worker.js")),
        "worklet.js": read("worklet.js"),
        "icon": icon,
    }
    # The page's own modules that main.js imports, put before it without
    # their imports and exports: one module script.
    main_js = read("main.js")
    modules = re.findall(r"^import \{[^}]*\} from '\./([\w.]+\.js)';\n", main_js, flags=re.M)
    main_js = re.sub(r"^import \{[^}]*\} from '\./[\w.]+\.js';\n", "", main_js, flags=re.M)
    imported = "\n".join(re.sub(r"^export ", "", read(name), flags=re.M) for name in modules)
    replacements = {
        '<link rel="icon" href="icon.svg" type="image/svg+xml">':
            f'<link rel="icon" href="{icon}" type="image/svg+xml">',
        # A manifest is for the site: the file would only ask for it in vain.
        '<link rel="manifest" href="manifest.webmanifest">\n': "",
        '<link rel="stylesheet" href="style.css">': "<style>\n" + read("style.css") + "</style>",
        '<script type="module" src="main.js"></script>':
            "<script>window.zelvortrackInline = " + scriptText(inline) + ";</script>\n"
            + '<script type="module">\n' + imported + "\n" + main_js + "</script>",
    }
    for old, new in replacements.items():
        if old not in page:
            sys.exit(f"single_file.py: index.html has no {old}")
        page = page.replace(old, new)
    out.write_text(page, encoding="utf-8")


main()
