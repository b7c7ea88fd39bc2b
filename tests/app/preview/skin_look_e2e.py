#!/usr/bin/env python3
"""The preview's look of a skin: corvane-preview-view draws its synthetic body with the skin
fixture's texture (a blue-grey skin tone, decoded as the preview decodes skins) and the texture
switch on. Down the body's middle the pixels come out in the texture's tone (blue above red),
which no untextured shading gives. Screenshot: <build>/e2e-screens/skin_look_e2e/skin.png."""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.environ.get("CORVANE_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", ".."))
from testkit import e2e  # noqa: E402


def main():
    with tempfile.TemporaryDirectory(prefix="corvane-e2e-skin-look-") as scratch:
        subprocess.run([e2e.built("testkit/samplegame/corvane-sample-game"), "--skin-fixtures", scratch],
                       check=True, capture_output=True)
        skin = os.path.join(scratch, "skin_fixture_d01.png")
        with e2e.Gallery(name="skin_look", program="testkit/preview_view/corvane-preview-view",
                         args=("--skin", skin)) as v:
            state = v.state()
            assert state["texture_available"] is True and state["skin_texture"] is True, state
            _, shot = v.screenshot("main", "skin")
            canvas = v.find("main", "3D preview", "canvas")
            x0, y0, x1, y1 = canvas["rect"]
            scale = v.widgets("main")["widgets"]["pixels_per_point"]
            cx = int((x0 + x1) / 2 * scale)
            # down the body's middle: the skin's blue-grey (the grid's cyan is far darker in red)
            column = [shot.pixel(cx, y) for y in range(int(y0 * scale), int(y1 * scale))]
            skin = [p for p in column if p[0] > 60 and p[2] > p[0] + 20 and p[1] < p[2]]
            assert len(skin) > len(column) // 4, (len(skin), len(column))
    print("skin look: ok")


if __name__ == "__main__":
    main()
