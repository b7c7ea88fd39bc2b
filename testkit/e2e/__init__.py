"""End-to-end test harness: each test's program runs with private folders, a clean
environment, its own X server with openbox, and a teardown that reports failures.

    from testkit import e2e
    with e2e.Corvane(game=e2e.sample_game(), wolvenkit=True) as app:
        state = app.get_state()
        shot = app.screenshot(name="main")      # also <build>/e2e-screens/<script>/main.png
        assert app.stop() == 0

Corvane drives the program over its MCP server (SdkSession through the official MCP SDK);
Gallery drives the GUI gallery and test host programs over their JSON-lines control channel.
"""
from .checks import (PERF_KEYS, PHYSICS_KEYS, PHYSICS_SET_KEYS, PREVIEW_CLEAR, PREVIEW_SCANLINE, STATE_KEYS, WALK_KEYS,
                     canvas_preview_box, check_physics_answer, check_state_keys, poll_state, preview_box, wait_loaded,
                     widget_box)
from .control import ControlChannel
from .corvane import (MALE_V, MALE_V_LABEL, SAMPLE_SLIDER_SET, SAMPLE_SLIDER_SET_NAME, UNFITTING_SLIDER_SET,
                      UNFITTING_SLIDER_SET_NAME, Corvane, cached_game, generate_sample_game, private_game, sample_game,
                      sample_slider_sets, settings_toml)
from .display import HarnessError, XServer, decode_xwd, require_program
from .gallery import Gallery
from .app_host import AppHost, band_box, near, pane_settled, yellowish
from .instance import Instance, build_dir, built, parse_log, screens_dir, source_dir
from .mcp_client import HttpRefusal, McpClient, RpcError, ToolResult
from .png import Png, PngError, decode_png, encode_png
from .proc import LineReader, StreamTail, programs_in
from .sdk_session import SdkSession
