#!/usr/bin/env python3
"""Makes the client's pictures at build time into the folder given as the only argument:
icon.png and icon.ico (window and program icon), logo.png (header logo), welcome.gif (the
welcome animation, drawn in hue 310 so that the client can re-tint it to the accent),
donate_qr.png (the donation link as a QR code), tray_<state>.ico and tray_<state>-<size>.png (the
notification area's pictures) and zerezudu.ttf (the display font, taken from
Debian's League Spartan package when it is installed). Uses ImageMagick and qrencode."""
import math
import os
import shutil
import subprocess
import sys
import tempfile

ACCENT = "#E11D48"      # the default accent of the client
TINT = "#E11DC0"        # hue 310: the animation's colour, shifted to the accent at run time
TINT_LIGHT = "#F58FE0"
DONATE_LINK = "https://t.me/velmoravpn"
DISPLAY_FONT = "/usr/share/fonts/opentype/league-spartan/LeagueSpartan-Bold.otf"


def run(*args):
    subprocess.run(list(args), check=True)


def mark(size, fill, background):
    """The product mark: a V inside a ring, as ImageMagick draw commands for a size x size canvas."""
    s = size / 256.0
    p = lambda x, y: f"{x * s:.1f},{y * s:.1f}"
    draws = []
    if background:
        draws += ["-fill", "#09090B", "-stroke", "#27272A", "-strokewidth", f"{4 * s:.1f}",
                  "-draw", f"roundrectangle {p(6, 6)} {p(250, 250)} {48 * s:.1f},{48 * s:.1f}"]
    draws += ["-fill", "none", "-stroke", fill, "-strokewidth", f"{14 * s:.1f}",
              "-draw", f"circle {p(128, 128)} {p(128, 34)}"]
    draws += ["-stroke", "none", "-fill", fill,
              "-draw", "polygon " + " ".join([p(74, 84), p(102, 84), p(128, 146), p(154, 84),
                                              p(182, 84), p(138, 184), p(118, 184)])]
    return draws


def make_icon(out):
    png = os.path.join(out, "icon.png")
    run("convert", "-size", "256x256", "xc:none", *mark(256, ACCENT, True), png)
    run("convert", png, "-define", "icon:auto-resize=256,64,48,32,16", os.path.join(out, "icon.ico"))


# The notification area's pictures, one per tunnel state: the mark in grey while idle, amber
# while connecting, the accent while connected, and grey with an orange dot once the tunnel was
# lost. Windows takes the .ico (every small-icon size from 96 to 384 DPI), Linux the PNGs.
TRAY_STATES = {"idle": ("#A1A1AA", None), "connecting": ("#F59E0B", None),
               "connected": (ACCENT, None), "lost": ("#71717A", "#F97316")}
TRAY_ICO_SIZES = "64,48,40,32,24,20,16"
TRAY_PNG_SIZES = (22, 44, 64)


def make_tray_icons(out, tmp):
    for state, (fill, dot) in TRAY_STATES.items():
        big = os.path.join(tmp, f"tray_{state}.png")
        draws = mark(256, fill, True)
        if dot:
            draws += ["-stroke", "#09090B", "-strokewidth", "16", "-fill", dot, "-draw", "circle 196,196 196,150"]
        run("convert", "-size", "256x256", "xc:none", *draws, big)
        run("convert", big, "-define", f"icon:auto-resize={TRAY_ICO_SIZES}", os.path.join(out, f"tray_{state}.ico"))
        for size in TRAY_PNG_SIZES:
            run("convert", big, "-resize", f"{size}x{size}", os.path.join(out, f"tray_{state}-{size}.png"))


def make_logo(out):
    run("convert", "-size", "128x128", "xc:none", *mark(128, "#FAFAFA", False), os.path.join(out, "logo.png"))


def make_welcome(out, tmp):
    """A tunnel of rings flowing towards the viewer with a light travelling through it."""
    w, h, frames = 360, 170, 20
    cx, cy = w / 2, h / 2
    names = []
    for f in range(frames):
        phase = f / frames
        draws = ["-size", f"{w}x{h}", "gradient:#1A0B1A-#07060A"]
        for ring in range(7):
            t = (ring + phase) / 7.0          # 0 far .. 1 near
            rx, ry = 16 + t * t * 225, 8 + t * t * 108
            alpha = 0.15 + 0.75 * t * (1 - t) * 4 / 3
            width = 1 + 5 * t
            draws += ["-fill", "none", "-stroke", f"rgba(225,29,192,{min(alpha, 1):.2f})",
                      "-strokewidth", f"{width:.1f}",
                      "-draw", f"ellipse {cx:.1f},{cy:.1f} {rx:.1f},{ry:.1f} 0,360"]
        angle = phase * 2 * math.pi
        lx, ly = cx + math.cos(angle) * 108, cy + math.sin(angle) * 43
        draws += ["-stroke", "none", "-fill", "rgba(245,143,224,0.35)",
                  "-draw", f"circle {lx:.1f},{ly:.1f} {lx + 14:.1f},{ly:.1f}",
                  "-fill", TINT_LIGHT, "-draw", f"circle {lx:.1f},{ly:.1f} {lx + 5:.1f},{ly:.1f}",
                  "-fill", TINT, "-draw", f"circle {cx:.1f},{cy:.1f} {cx + 6:.1f},{cy:.1f}"]
        name = os.path.join(tmp, f"frame{f:02d}.png")
        run("convert", *draws, name)
        names.append(name)
    run("convert", "-delay", "10", "-loop", "0", *names, "-layers", "Optimize", os.path.join(out, "welcome.gif"))


def make_donate_qr(out):
    run("qrencode", "-o", os.path.join(out, "donate_qr.png"), "-s", "8", "-m", "2", DONATE_LINK)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        make_icon(out)
        make_logo(out)
        make_welcome(out, tmp)
        make_donate_qr(out)
        make_tray_icons(out, tmp)
    font = os.path.join(out, "zerezudu.ttf")
    if os.path.exists(DISPLAY_FONT):
        shutil.copyfile(DISPLAY_FONT, font)
    elif os.path.exists(font):
        os.remove(font)


if __name__ == "__main__":
    main()
