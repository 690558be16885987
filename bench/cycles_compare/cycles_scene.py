# Builds ptrender's default scene in Blender and renders it with Cycles on the CPU.
# Run as: blender -b --factory-startup -P cycles_scene.py -- --glb F --sky HDR --size WxH --spp N
#         --bounces N [--out FILE.pfm] [--runs N --ours JSON] [--ktx2png TOOL]
#
# Everything is worked out in glTF space (+Y up) exactly as ptrender does it, then carried into
# Blender's +Z-up space the way the glTF importer carries the model: (x, y, z) -> (x, -z, y).
#   camera: fitted to the model's bounds (target at 47 % of the height, distance 0.8 x the larger of
#           height and horizontal diagonal / tan 14.4 deg, azimuth -35, elevation 14, vertical fov 28.8)
#   floor:  a 50 m square at the lowest point, centred under the model, grey 0.8, roughness 0.9
#   sun:    irradiance 1, radius 2 deg, towards (cos45 sin45, sin45, cos45 cos45)
#   sky:    equirectangular, u = 0.5 + atan2(x, -z) / 2pi, row 0 at the zenith, strength 1
#   sky sampling: an importance map at the sky's own resolution, as ours (not Cycles' automatic size)
# Punctual lights and cameras in the file are dropped: ptrender ignores them. Every Principled BSDF
# uses multiple-scattering GGX: our GGX lobes are energy-compensated (a rough metal or dielectric
# keeps the energy single scattering loses), which is what Cycles' multiscatter GGX models; plain
# GGX would be cheaper for Cycles but darker than ours on rough surfaces. Primitives without a
# material get glTF's default material. KTX2 textures become PNG files through our own transcoder
# (--ktx2png), since Blender reads no KTX2; Draco meshes decode through the module the comparison
# script points Blender at.
# With --out the linear render is written as a PFM (RGB floats, bottom row first). With --runs the
# path-tracing time is measured --runs times after a warm-up, each time right after running our
# command (--ours, a JSON list) once, so the two renderers alternate under the same load. Cycles'
# path-tracing time runs from the moment it reports sampling ("Sample 0/N") to "Finished"; ours is
# the trace time ptrender prints.
import argparse
import json
import math
import os
import re
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
from array import array

import bpy
import numpy
from mathutils import Matrix, Vector

# Debian's Blender 3.4 importer still uses numpy.bool, which numpy 1.24 removed.
if "bool" not in numpy.__dict__:
    numpy.bool = bool

PI = 3.1415925  # the single-precision constant ptrender's camera uses


def parse_args():
    argv = sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else []
    p = argparse.ArgumentParser(prog="cycles_scene.py")
    p.add_argument("--glb", required=True)
    p.add_argument("--sky", required=True)
    p.add_argument("--size", default="640x480")
    p.add_argument("--spp", type=int, default=64)
    p.add_argument("--bounces", type=int, default=8)
    p.add_argument("--clamp-indirect", type=float, default=6.0)
    p.add_argument("--out")
    p.add_argument("--runs", type=int, default=0)
    p.add_argument("--ours", help="our render command as a JSON list, run before each timed Cycles render")
    p.add_argument("--ktx2png", help="our KTX2-to-PNG converter, for models with KTX2 textures")
    a = p.parse_args(argv)
    a.width, a.height = (int(v) for v in a.size.split("x"))
    return a


def to_blender(v):
    return Vector((v[0], -v[2], v[1]))


def to_gltf(v):
    return (v[0], v[2], -v[1])


def clear_scene():
    for obj in list(bpy.data.objects):
        bpy.data.objects.remove(obj, do_unlink=True)


# Extensions Blender 3.4 cannot read whose absence leaves the rest of the model intact: a file that
# requires one is imported without it (printed as CYCLES_IGNORED) rather than not at all. Draco is
# not among them: without it there is no geometry to compare.
IGNORABLE = {"KHR_materials_iridescence", "KHR_materials_anisotropy", "EXT_texture_webp"}


def read_glb(path):
    """(version, glTF JSON, binary chunk or None) of the GLB at `path`."""
    with open(path, "rb") as f:
        data = f.read()
    magic, version, _ = struct.unpack_from("<III", data, 0)
    length, kind = struct.unpack_from("<II", data, 12)
    if magic != 0x46546C67 or kind != 0x4E4F534A:
        raise SystemExit("cycles_scene.py: not a GLB file: " + path)
    gltf = json.loads(data[20:20 + length])
    binary = None
    if len(data) >= 28 + length:
        bin_length, bin_kind = struct.unpack_from("<II", data, 20 + length)
        if bin_kind == 0x004E4942:
            binary = bytearray(data[28 + length:28 + length + bin_length])
    return version, gltf, binary


def write_glb(original, version, gltf, binary):
    """Writes the GLB into a new temporary folder under the original's file name; returns its path."""
    text = json.dumps(gltf).encode()
    text += b" " * (-len(text) % 4)
    chunks = struct.pack("<II", len(text), 0x4E4F534A) + text
    if binary is not None:
        binary += b"\0" * (-len(binary) % 4)
        chunks += struct.pack("<II", len(binary), 0x004E4942) + bytes(binary)
    out = os.path.join(tempfile.mkdtemp(prefix="cycles_scene"), os.path.basename(original))
    with open(out, "wb") as f:
        f.write(struct.pack("<III", 0x46546C67, version, 12 + len(chunks)) + chunks)
    return out


def without_required(path, name):
    """Copy of the GLB at `path` whose extensionsRequired no longer lists `name`."""
    version, gltf, binary = read_glb(path)
    gltf["extensionsRequired"] = [e for e in gltf.get("extensionsRequired", []) if e != name]
    return write_glb(path, version, gltf, binary)


def with_png_textures(path, ktx2png):
    """The GLB at `path` with every KTX2 texture replaced by a PNG of the same pixels, decoded by
    our own transcoder; the path itself when the file has none."""
    version, gltf, binary = read_glb(path)
    textures = [t for t in gltf.get("textures", []) if "KHR_texture_basisu" in t.get("extensions", {})]
    if not textures:
        return path
    if not ktx2png or binary is None:
        raise SystemExit("cycles_scene.py: %s has KTX2 textures: pass --ktx2png" % path)
    folder = tempfile.mkdtemp(prefix="cycles_ktx2")
    converted = {}
    for texture in textures:
        source = texture["extensions"].pop("KHR_texture_basisu")["source"]
        if not texture["extensions"]:
            del texture["extensions"]
        if source not in converted:
            view = gltf["bufferViews"][gltf["images"][source]["bufferView"]]
            start = view.get("byteOffset", 0)
            ktx2 = os.path.join(folder, "%d.ktx2" % source)
            png = os.path.join(folder, "%d.png" % source)
            with open(ktx2, "wb") as f:
                f.write(binary[start:start + view["byteLength"]])
            subprocess.run([ktx2png, ktx2, png], check=True)
            with open(png, "rb") as f:
                pixels = f.read()
            binary += b"\0" * (-len(binary) % 4)
            gltf["bufferViews"].append({"buffer": 0, "byteOffset": len(binary), "byteLength": len(pixels)})
            binary += pixels
            gltf["images"].append({"bufferView": len(gltf["bufferViews"]) - 1, "mimeType": "image/png"})
            converted[source] = len(gltf["images"]) - 1
        texture["source"] = converted[source]
    gltf["buffers"][0]["byteLength"] = len(binary)
    for key in ("extensionsRequired", "extensionsUsed"):
        if key in gltf:
            gltf[key] = [e for e in gltf[key] if e != "KHR_texture_basisu"]
    print("CYCLES_KTX2_AS_PNG %d" % len(converted), flush=True)
    return write_glb(path, version, gltf, binary)


def import_model(path):
    if not hasattr(bpy.ops.import_scene, "gltf"):
        raise SystemExit("cycles_scene.py: the glTF importer add-on (io_scene_gltf2) is not available")
    while True:
        try:
            bpy.ops.import_scene.gltf(filepath=path)
            break
        except RuntimeError as e:
            missing = re.search(r"Extension (\S+) is not available", str(e))
            if not missing or missing.group(1) not in IGNORABLE:
                raise
            print("CYCLES_IGNORED " + missing.group(1), flush=True)
            path = without_required(path, missing.group(1))
    for obj in list(bpy.data.objects):
        if obj.type in {"LIGHT", "CAMERA"}:
            bpy.data.objects.remove(obj, do_unlink=True)


def default_material(mesh):
    """glTF's default material (white, metallic 1, roughness 1) times COLOR_0, which Blender's
    importer leaves out for primitives without a material."""
    material = bpy.data.materials.new("glTF default")
    material.use_nodes = True
    nodes = material.node_tree.nodes
    bsdf = nodes["Principled BSDF"]
    bsdf.inputs["Base Color"].default_value = (1, 1, 1, 1)
    bsdf.inputs["Metallic"].default_value = 1.0
    bsdf.inputs["Roughness"].default_value = 1.0
    if "Col" in mesh.color_attributes:
        colour = nodes.new("ShaderNodeVertexColor")
        colour.layer_name = "Col"
        material.node_tree.links.new(colour.outputs["Color"], bsdf.inputs["Base Color"])
    return material


def match_materials():
    for mesh in bpy.data.meshes:
        if not mesh.materials or any(m is None for m in mesh.materials):
            material = default_material(mesh)
            if not mesh.materials:
                mesh.materials.append(material)
            else:
                for i, m in enumerate(mesh.materials):
                    if m is None:
                        mesh.materials[i] = material
    # Our GGX lobes are energy-compensated; Cycles' plain GGX loses energy on rough surfaces.
    for material in bpy.data.materials:
        if material.node_tree:
            for node in material.node_tree.nodes:
                if node.type == "BSDF_PRINCIPLED":
                    node.distribution = "MULTI_GGX"


def model_bounds():
    depsgraph = bpy.context.evaluated_depsgraph_get()
    lo, hi = [math.inf] * 3, [-math.inf] * 3
    for obj in bpy.data.objects:
        if obj.type != "MESH":
            continue
        evaluated = obj.evaluated_get(depsgraph)
        mesh = evaluated.to_mesh()
        world = evaluated.matrix_world
        for v in mesh.vertices:
            p = to_gltf(world @ v.co)
            for i in range(3):
                lo[i] = min(lo[i], p[i])
                hi[i] = max(hi[i], p[i])
        evaluated.to_mesh_clear()
    if lo[0] == math.inf:
        return (0.0, 0.0, 0.0), (0.0, 0.0, 0.0)
    return tuple(lo), tuple(hi)


def add_camera(lo, hi, width, height):
    target = ((lo[0] + hi[0]) / 2, lo[1] + 0.47 * (hi[1] - lo[1]), (lo[2] + hi[2]) / 2)
    h = hi[1] - lo[1]
    diagonal = math.hypot(hi[0] - lo[0], hi[2] - lo[2])
    distance = 0.8 * (h if h > diagonal else diagonal) / 0.25675634
    az, el, fov = -35 * PI / 180, 14 * PI / 180, 28.8
    eye = (target[0] + distance * math.sin(az) * math.cos(el),
           target[1] + distance * math.sin(el),
           target[2] + distance * math.cos(az) * math.cos(el))

    eye_b, target_b = to_blender(eye), to_blender(target)
    forward = (target_b - eye_b).normalized()
    up_world = Vector((0, 0, 1))
    right = forward.cross(up_world).normalized()
    up = right.cross(forward)
    rotation = Matrix((right, up, -forward)).transposed()  # columns: camera x, y, z (looks along -z)

    data = bpy.data.cameras.new("ptrender camera")
    data.sensor_fit = "VERTICAL"
    data.angle_y = fov * PI / 180
    data.clip_start = 0.01
    data.clip_end = 1000
    cam = bpy.data.objects.new("ptrender camera", data)
    cam.matrix_world = Matrix.Translation(eye_b) @ rotation.to_4x4()
    bpy.context.scene.collection.objects.link(cam)
    bpy.context.scene.camera = cam
    bpy.context.scene.render.resolution_x = width
    bpy.context.scene.render.resolution_y = height
    bpy.context.scene.render.resolution_percentage = 100


def add_floor(lo, hi):
    half = 25.0
    cx, cz, y = (lo[0] + hi[0]) / 2, (lo[2] + hi[2]) / 2, lo[1]
    corners = [(cx - half, y, cz - half), (cx + half, y, cz - half), (cx + half, y, cz + half), (cx - half, y, cz + half)]
    mesh = bpy.data.meshes.new("floor")
    mesh.from_pydata([to_blender(c) for c in corners], [], [(0, 3, 2, 1)])
    mesh.update()
    material = bpy.data.materials.new("floor")
    material.use_nodes = True
    bsdf = material.node_tree.nodes["Principled BSDF"]
    bsdf.inputs["Base Color"].default_value = (0.8, 0.8, 0.8, 1)
    bsdf.inputs["Roughness"].default_value = 0.9
    bsdf.inputs["Metallic"].default_value = 0.0
    bsdf.inputs["Specular"].default_value = 0.5
    mesh.materials.append(material)
    obj = bpy.data.objects.new("floor", mesh)
    bpy.context.scene.collection.objects.link(obj)


def add_sun():
    phi, theta = 45 * PI / 180, 45 * PI / 180  # sun azimuth 45 relative to the hero camera, elevation 45
    towards = to_blender((math.cos(theta) * math.sin(phi), math.sin(theta), math.cos(theta) * math.cos(phi)))
    data = bpy.data.lights.new("sun", "SUN")
    data.energy = 1.0  # irradiance at normal incidence, as ptrender's sunIrr
    data.angle = 2 * 2 * PI / 180  # Blender takes the diameter
    data.color = (1, 1, 1)
    sun = bpy.data.objects.new("sun", data)
    sun.rotation_euler = towards.to_track_quat("Z", "Y").to_euler()  # the light shines along its -Z
    bpy.context.scene.collection.objects.link(sun)


def add_sky(path):
    world = bpy.data.worlds.new("sky")
    world.use_nodes = True
    world.cycles.sampling_method = "MANUAL"
    nodes, links = world.node_tree.nodes, world.node_tree.links
    background = nodes["Background"]
    background.inputs["Strength"].default_value = 1.0
    env = nodes.new("ShaderNodeTexEnvironment")
    env.image = bpy.data.images.load(path)
    world.cycles.sample_map_resolution = env.image.size[0]
    env.interpolation = "Linear"
    env.projection = "EQUIRECTANGULAR"
    coords = nodes.new("ShaderNodeTexCoord")
    mapping = nodes.new("ShaderNodeMapping")
    mapping.vector_type = "POINT"
    # Blender puts the image centre at +X; ptrender puts it at glTF -Z, which is Blender +Y.
    mapping.inputs["Rotation"].default_value = (0, 0, -PI / 2)
    links.new(coords.outputs["Generated"], mapping.inputs["Vector"])
    links.new(mapping.outputs["Vector"], env.inputs["Vector"])
    links.new(env.outputs["Color"], background.inputs["Color"])
    bpy.context.scene.world = world


def configure_cycles(a):
    scene = bpy.context.scene
    scene.render.engine = "CYCLES"
    c = scene.cycles
    c.device = "CPU"
    c.samples = a.spp
    c.use_adaptive_sampling = False
    c.use_denoising = False
    c.max_bounces = a.bounces
    c.diffuse_bounces = a.bounces
    c.glossy_bounces = a.bounces
    c.transmission_bounces = a.bounces
    c.transparent_max_bounces = a.bounces
    c.volume_bounces = 0
    c.sample_clamp_direct = 0
    c.sample_clamp_indirect = a.clamp_indirect
    c.pixel_filter_type = "BOX"
    c.filter_width = 1.0
    c.seed = 1
    scene.render.threads_mode = "AUTO"
    scene.render.film_transparent = False
    scene.render.use_persistent_data = True  # repeated renders skip scene sync and BVH build
    scene.view_settings.view_transform = "Standard"
    scene.view_settings.look = "None"
    scene.view_settings.exposure = 0
    scene.view_settings.gamma = 1


def render_linear(path_pfm):
    scene = bpy.context.scene
    exr = path_pfm + ".exr"
    scene.render.image_settings.file_format = "OPEN_EXR"
    scene.render.image_settings.color_depth = "32"
    scene.render.image_settings.color_mode = "RGBA"
    scene.render.filepath = exr
    bpy.ops.render.render(write_still=True)
    image = bpy.data.images.load(exr)
    w, h = image.size
    rgba = array("f", [0.0]) * (w * h * 4)
    image.pixels.foreach_get(rgba)
    rgb = array("f", (rgba[i] for i in range(len(rgba)) if i % 4 != 3))
    if sys.byteorder == "big":
        rgb.byteswap()
    with open(path_pfm, "wb") as f:
        f.write(b"PF\n%d %d\n-1.0\n" % (w, h))
        f.write(rgb.tobytes())


class SamplingClock:
    """Times Cycles' sampling from its own status lines: Blender prints them on the process's
    standard output, which is read here through a pipe, each line stamped as it arrives and passed
    on unchanged."""

    def __init__(self):
        self.lock = threading.Lock()
        self.started = self.finished = None
        read, write = os.pipe()
        self.out = os.dup(1)
        os.dup2(write, 1)
        os.close(write)
        threading.Thread(target=self.pump, args=(read,), daemon=True).start()

    def pump(self, fd):
        with os.fdopen(fd, "rb", buffering=0) as pipe:
            pending = b""
            while chunk := pipe.read(4096):
                now = time.perf_counter()
                pending += chunk
                *lines, pending = pending.split(b"\n")
                for line in lines:
                    text = line.decode(errors="replace")
                    with self.lock:
                        if self.started is None and re.search(r"\| Sample 0/\d+$", text):
                            self.started = now
                        if text.endswith("| Finished"):
                            self.finished = now
                    os.write(self.out, line + b"\n")

    def render(self):
        with self.lock:
            self.started = self.finished = None
        bpy.ops.render.render()
        sys.stdout.flush()
        deadline = time.perf_counter() + 5
        while time.perf_counter() < deadline:
            with self.lock:
                if self.finished is not None:
                    break
            time.sleep(0.01)
        with self.lock:
            if self.started is None or self.finished is None:
                raise SystemExit("cycles_scene.py: Cycles reported no sampling start or end")
            return self.finished - self.started


def run_ours(command):
    result = subprocess.run(command, capture_output=True, text=True)
    found = re.search(r"trace ([0-9.]+) s", result.stdout)
    if result.returncode != 0 or not found:
        raise SystemExit("cycles_scene.py: our renderer failed:\n" + result.stdout + result.stderr)
    return float(found.group(1))


def time_renders(runs, ours):
    # No warm-up render is needed: neither side's time includes loading kernels and textures or
    # building the BVH (Cycles' first render does that before it reports sampling; persistent data
    # keeps it for the later renders, which ignore changes of the sample count).
    clock = SamplingClock()
    ours_times, cycles_times = [], []
    for i in range(runs):
        if ours:
            ours_times.append(run_ours(ours))
        cycles_times.append(clock.render())
        print("RUN %d ours %s cycles %.4f load %s" % (i, "%.4f" % ours_times[-1] if ours else "-", cycles_times[-1],
                                                      " ".join(open("/proc/loadavg").read().split()[:3])), flush=True)
    print("CYCLES_MEDIAN %.4f" % statistics.median(cycles_times), flush=True)
    if ours:
        print("OURS_MEDIAN %.4f" % statistics.median(ours_times), flush=True)


def main():
    a = parse_args()
    clear_scene()
    import_model(with_png_textures(a.glb, a.ktx2png))
    lo, hi = model_bounds()
    print("CYCLES_BOUNDS %s %s" % (lo, hi), flush=True)
    add_camera(lo, hi, a.width, a.height)
    add_floor(lo, hi)
    add_sun()
    add_sky(a.sky)
    match_materials()
    configure_cycles(a)
    if a.out:
        render_linear(a.out)
    if a.runs > 0:
        time_renders(a.runs, json.loads(a.ours) if a.ours else None)


main()
