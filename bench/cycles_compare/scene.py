# Blender side of the comparison: the same GLB, sky, sun, floor, camera, size, samples and
# bounces as ptrender, rendered with Cycles on the CPU. Prints "cycles seconds: S", the time of
# the path tracing alone (spp of at least 2).
# Run: blender -b --factory-startup --python scene.py -- GLB HDR WIDTH HEIGHT SPP BOUNCES OUT
import math
import sys
import time

import bpy
import numpy
from mathutils import Vector

# Blender 3.4's glTF importer still uses numpy.bool, which newer numpy releases dropped.
if not hasattr(numpy, "bool"):
    numpy.bool = bool

glb, hdr, width, height, spp, bounces, out = sys.argv[sys.argv.index("--") + 1:]
width, height, spp, bounces = int(width), int(height), int(spp), int(bounces)

bpy.ops.wm.read_factory_settings(use_empty=True)
bpy.ops.import_scene.gltf(filepath=glb)

# Bounds in glTF space (Blender's importer maps glTF (x, y, z) to (x, -z, y)).
lo = Vector((math.inf,) * 3)
hi = Vector((-math.inf,) * 3)
for obj in bpy.context.scene.objects:
    if obj.type != "MESH":
        continue
    for corner in obj.bound_box:
        w = obj.matrix_world @ Vector(corner)
        g = Vector((w.x, w.z, -w.y))
        lo = Vector(map(min, lo, g))
        hi = Vector(map(max, hi, g))

def to_blender(v):
    return Vector((v.x, -v.z, v.y))

# The fitted orbit camera: azimuth -35°, elevation 14°, vertical field of view 28.8°.
target = Vector(((lo.x + hi.x) / 2, lo.y + 0.47 * (hi.y - lo.y), (lo.z + hi.z) / 2))
extent = max(hi.y - lo.y, math.hypot(hi.x - lo.x, hi.z - lo.z))
distance = 0.8 * extent / math.tan(math.radians(14.4))
az, el = math.radians(-35), math.radians(14)
eye = target + distance * Vector((math.sin(az) * math.cos(el), math.sin(el), math.cos(az) * math.cos(el)))
cam_data = bpy.data.cameras.new("camera")
cam_data.sensor_fit = "VERTICAL"
cam_data.angle_y = math.radians(28.8)
cam_data.clip_start = 0.01
cam = bpy.data.objects.new("camera", cam_data)
bpy.context.scene.collection.objects.link(cam)
cam.location = to_blender(eye)
cam.rotation_euler = (to_blender(target) - to_blender(eye)).to_track_quat("-Z", "Y").to_euler()
bpy.context.scene.camera = cam

# Floor: 50 m square of grey 0.8, roughness 0.9, under the product's centre.
bpy.ops.mesh.primitive_plane_add(size=50, location=to_blender(Vector(((lo.x + hi.x) / 2, lo.y, (lo.z + hi.z) / 2))))
floor_mat = bpy.data.materials.new("floor")
floor_mat.use_nodes = True
bsdf = floor_mat.node_tree.nodes["Principled BSDF"]
bsdf.inputs["Base Color"].default_value = (0.8, 0.8, 0.8, 1)
bsdf.inputs["Roughness"].default_value = 0.9
bpy.context.active_object.data.materials.append(floor_mat)

# Sky and the sun (ptrender's default: strength 1, elevation 45°, azimuth 45° + camera azimuth + 35°).
world = bpy.data.worlds.new("sky")
world.use_nodes = True
env = world.node_tree.nodes.new("ShaderNodeTexEnvironment")
env.image = bpy.data.images.load(hdr)
world.node_tree.links.new(env.outputs["Color"], world.node_tree.nodes["Background"].inputs["Color"])
bpy.context.scene.world = world
phi, theta = math.radians(45 - 35 + 35), math.radians(45)
to_sun = to_blender(Vector((math.cos(theta) * math.sin(phi), math.sin(theta), math.cos(theta) * math.cos(phi))))
sun = bpy.data.objects.new("sun", bpy.data.lights.new("sun", "SUN"))
sun.data.energy = 1
sun.data.angle = math.radians(4)
sun.rotation_euler = (-to_sun).to_track_quat("-Z", "Y").to_euler()
bpy.context.scene.collection.objects.link(sun)

scene = bpy.context.scene
scene.render.engine = "CYCLES"
scene.cycles.device = "CPU"
scene.cycles.samples = spp
scene.cycles.use_adaptive_sampling = False
scene.cycles.use_denoising = False
scene.cycles.max_bounces = bounces
scene.render.resolution_x, scene.render.resolution_y = width, height
scene.render.resolution_percentage = 100
scene.render.filepath = out

# Scene sync, BVH build and image loads happen on every render; a one-sample render measures
# them, so the difference to the full render is the path tracing alone, as in ptrender's figure.
def timed_render(samples):
    scene.cycles.samples = samples
    start = time.time()
    bpy.ops.render.render()
    return time.time() - start

setup = timed_render(1)
total = timed_render(spp)
print("cycles seconds: %.3f" % ((total - setup) * spp / max(spp - 1, 1)))
bpy.data.images["Render Result"].save_render(out)
