#!/usr/bin/env python3
# Writes the seeds the test kit has no fixture for: GLB files with materials, sparse accessors,
# morph targets, two joint sets, levels of detail and interleaved views (corpus/glb/), and
# archives with thousands of entries, in order or not, with repeats and with none
# (corpus/archive/). Run from the tree: python3 fuzz/make_more_seeds.py fuzz/corpus
import json
import random
import struct
import sys

out = sys.argv[1]

# [SECTION] GLB
class B:
    def __init__(s): s.bin=bytearray(); s.views=[]; s.acc=[]
    def view(s, data, target=None, stride=None):
        while len(s.bin)%4: s.bin.append(0)
        v={"buffer":0,"byteOffset":len(s.bin),"byteLength":len(data)}
        if target: v["target"]=target
        if stride: v["byteStride"]=stride
        s.bin+=data; s.views.append(v); return len(s.views)-1
    def accessor(s, fmt, comp, typ, values, target=None, minmax=False, normalized=False, sparse=None):
        data=b''.join(struct.pack('<'+fmt, *v) if isinstance(v,(tuple,list)) else struct.pack('<'+fmt, v) for v in values)
        a={"bufferView":s.view(data,target),"componentType":comp,"count":len(values),"type":typ}
        if normalized: a["normalized"]=True
        if minmax:
            n=len(values[0]); a["min"]=[min(v[i] for v in values) for i in range(n)]; a["max"]=[max(v[i] for v in values) for i in range(n)]
        if sparse:
            idx, vals = sparse
            a["sparse"]={"count":len(idx),"indices":{"bufferView":s.view(b''.join(struct.pack('<H',i) for i in idx)),"componentType":5123},
                         "values":{"bufferView":s.view(b''.join(struct.pack('<3f',*v) for v in vals))}}
        s.acc.append(a); return len(s.acc)-1
    def sparse_only(s, count, idx, vals):
        a={"componentType":5126,"count":count,"type":"VEC3","sparse":{"count":len(idx),"indices":{"bufferView":s.view(b''.join(struct.pack('<I',i) for i in idx)),"componentType":5125},
                         "values":{"bufferView":s.view(b''.join(struct.pack('<3f',*v) for v in vals))}}}
        s.acc.append(a); return len(s.acc)-1
def grid(nx, ny, z=0.0):
    pos=[(x*0.1, y*0.1+1.0, z+0.01*x*y) for y in range(ny) for x in range(nx)]
    idx=[]
    for y in range(ny-1):
        for x in range(nx-1):
            a=y*nx+x; idx+= [a,a+1,a+nx, a+1,a+nx+1,a+nx]
    return pos, idx
def write(name, doc, b):
    doc["asset"]={"version":"2.0","generator":"corvane fuzz seeds"}
    doc["accessors"]=b.acc; doc["bufferViews"]=b.views
    while len(b.bin)%4: b.bin.append(0)
    doc["buffers"]=[{"byteLength":len(b.bin)}]
    j=json.dumps(doc,separators=(',',':')).encode()
    while len(j)%4: j+=b' '
    body=struct.pack('<II',len(j),0x4E4F534A)+j+struct.pack('<II',len(b.bin),0x004E4942)+bytes(b.bin)
    open(f'{out}/glb/{name}','wb').write(struct.pack('<III',0x46546C67,2,12+len(body))+body)

def skinned_mesh(name, two_sets=False, materials=True, morphs=False, sparse=False, u8=False, nx=5, ny=4, lods=False):
    b=B(); pos,idx=grid(nx,ny); n=len(pos)
    prim_attrs={}
    prim_attrs["POSITION"]=b.accessor('3f',5126,"VEC3",pos,34962,True)
    prim_attrs["NORMAL"]=b.accessor('3f',5126,"VEC3",[(0,0,1)]*n,34962)
    prim_attrs["TANGENT"]=b.accessor('4f',5126,"VEC4",[(1,0,0,1)]*n,34962)
    prim_attrs["TEXCOORD_0"]=b.accessor('2f',5126,"VEC2",[(p[0],p[1]) for p in pos],34962)
    prim_attrs["TEXCOORD_1"]=b.accessor('2H',5123,"VEC2",[(i*100%65536,i*7%65536) for i in range(n)],34962,normalized=True)
    prim_attrs["COLOR_0"]=b.accessor('4B',5121,"VEC4",[(255,i%256,0,255) for i in range(n)],34962,normalized=True)
    jf, jc = ('4B',5121) if u8 else ('4H',5123)
    prim_attrs["JOINTS_0"]=b.accessor(jf,jc,"VEC4",[(0,1,2,3)]*n,34962)
    prim_attrs["WEIGHTS_0"]=b.accessor('4f',5126,"VEC4",[(0.4,0.3,0.2,0.1) if not two_sets else (0.3,0.2,0.1,0.1)]*n,34962)
    if two_sets:
        prim_attrs["JOINTS_1"]=b.accessor(jf,jc,"VEC4",[(4,5,0,0)]*n,34962)
        prim_attrs["WEIGHTS_1"]=b.accessor('4f',5126,"VEC4",[(0.2,0.1,0.0,0.0)]*n,34962)
    prim={"attributes":prim_attrs,"indices":b.accessor('I',5125,"SCALAR",idx,34963),"mode":4}
    if materials: prim["material"]=0
    if morphs:
        t0=b.accessor('3f',5126,"VEC3",[(0,0,0.01*i) for i in range(n)],None,True)
        if sparse:
            t1=b.sparse_only(n,[1,5,7],[(0.1,0,0),(0,0.2,0),(0,0,0.3)])
        else:
            t1=b.accessor('3f',5126,"VEC3",[(0.01,0,0)]*n,None,True)
        prim["targets"]=[{"POSITION":t0},{"POSITION":t1,"NORMAL":b.accessor('3f',5126,"VEC3",[(0,0,0)]*n)}]
    meshes=[{"name":name.split('.')[0]+("_LOD_1" if lods else ""),"primitives":[prim, prim]}]
    if morphs: meshes[0]["weights"]=[0.0,0.5]; meshes[0]["extras"]={"targetNames":["breast_big","breast_small"]}
    if lods:
        pos2,idx2=grid(3,3)
        p2={"attributes":{"POSITION":b.accessor('3f',5126,"VEC3",pos2,34962,True)},"indices":b.accessor('H',5123,"SCALAR",idx2,34963)}
        meshes.append({"name":name.split('.')[0]+"_LOD_2","primitives":[p2]})
    joints=["Root","Spine","Spine3","L_Breast","R_Breast","Hips"]
    nodes=[{"name":"Armature","children":list(range(1,1+len(joints)))}]
    for i,jn in enumerate(joints): nodes.append({"name":jn,"translation":[0,0.1*i,0],"rotation":[0,0,0,1]})
    ibm=b.accessor('16f',5126,"MAT4",[(1,0,0,0, 0,1,0,0, 0,0,1,0, 0,-0.1*i,0,1) for i in range(len(joints))])
    mesh_nodes=[]
    for m in range(len(meshes)):
        nodes.append({"name":meshes[m]["name"],"mesh":m,"skin":0}); mesh_nodes.append(len(nodes)-1)
    doc={"scene":0,"scenes":[{"nodes":[0]+mesh_nodes}],"nodes":nodes,"meshes":meshes,
         "skins":[{"name":"Armature","skeleton":0,"joints":list(range(1,1+len(joints))),"inverseBindMatrices":ibm}]}
    if materials:
        doc["materials"]=[{"name":"skin","pbrMetallicRoughness":{"baseColorFactor":[1,0.8,0.7,1],"metallicFactor":0,"baseColorTexture":{"index":0}},"doubleSided":True},
                          {"name":"nails","alphaMode":"MASK","alphaCutoff":0.4}]
        doc["textures"]=[{"sampler":0,"source":0}]; doc["samplers"]=[{"magFilter":9729}]
        doc["images"]=[{"name":"skin_d","uri":"skin_d.png"}]
    if two_sets: doc["extensionsUsed"]=["KHR_materials_variants"]
    write(name, doc, b)

skinned_mesh("materials_two_joint_sets.glb", two_sets=True)
skinned_mesh("morph_targets.glb", morphs=True)
skinned_mesh("sparse_morph_target.glb", morphs=True, sparse=True, materials=False)
skinned_mesh("two_sets_u8_lods.glb", two_sets=True, u8=True, lods=True)
skinned_mesh("large_grid.glb", two_sets=True, nx=40, ny=30, morphs=True)
# sparse POSITION on the base accessor itself
b=B(); pos,idx=grid(4,4)
pa=b.accessor('3f',5126,"VEC3",pos,34962,True,sparse=([0,3],[(0,0,0.5),(0.3,0.3,0.3)]))
write("sparse_positions.glb", {"meshes":[{"name":"sparse","primitives":[{"attributes":{"POSITION":pa,"NORMAL":b.accessor('3f',5126,"VEC3",[(0,1,0)]*16)},"indices":b.accessor('H',5123,"SCALAR",idx)}]}],
    "nodes":[{"mesh":0}],"materials":[{"name":"m"}]}, b)
# interleaved (strided) position+normal with shared normals
b=B(); pos,idx=grid(3,3); n=len(pos)
data=b''.join(struct.pack('<3f3f',*p,0,0,1) for p in pos)
v=b.view(data,34962,24)
b.acc.append({"bufferView":v,"byteOffset":0,"componentType":5126,"count":n,"type":"VEC3","min":[min(p[i] for p in pos) for i in range(3)],"max":[max(p[i] for p in pos) for i in range(3)]})
b.acc.append({"bufferView":v,"byteOffset":12,"componentType":5126,"count":n,"type":"VEC3"})
write("interleaved_normals.glb", {"meshes":[{"name":"shirt_LOD_1","primitives":[{"attributes":{"POSITION":0,"NORMAL":1},"indices":b.accessor('B',5121,"SCALAR",idx),"material":0}]}],"nodes":[{"mesh":0}],"materials":[{"name":"cloth"}]}, b)


# [SECTION] Archives: a 40-byte header, some file data, then the index block (its 28-byte header
# holding the entry count at +16, 56-byte entries led by the path's FNV-1a hash)
def fnv(path):
    h = 0xcbf29ce484222325
    for c in path.lstrip('\\/').replace('/', '\\').lower().encode():
        h ^= c
        h = (h * 0x100000001b3) & 0xffffffffffffffff
    return h


def rdar(hashes, info=b''):
    index_header = struct.pack('<IIQII', 0x8, len(hashes) * 56 + 36, 0, len(hashes), 0) + struct.pack('<I', 0)
    entries = b''.join(struct.pack('<QqIIIII', h, 0, 0, 1, 0, 1, 0) + bytes(20) for h in hashes)
    block = index_header + entries + bytes(8)
    data = b'file data' * 8
    header = b'RDAR' + struct.pack('<I', 12) + struct.pack('<QI', 40 + len(data), len(block)) + bytes(20)
    return bytes([len(info)]) + info + header + data + block


def archive(name, data):
    open(f'{out}/archive/{name}', 'wb').write(data)


random.seed(7)
body = 'base\\characters\\common\\player_base_bodies\\player_female_average\\t0_000_pwa_base__full'
many = [fnv(f'base\\mods\\pack\\item_{i:05d}.mesh') for i in range(3000)] + [fnv(body + '.mesh'), fnv(body + '.morphtarget')]
archive('many_entries_sorted.archive', rdar(sorted(many)))
random.shuffle(many)
archive('many_entries_unsorted.archive', rdar(many, b'{"name":"  Big Pack  ","version":"2.1"}'))
archive('repeated_hashes.archive', rdar([fnv(f'a\\{i % 50}.mesh') for i in range(400)], b'{"name":""}'))
archive('empty_index.archive', rdar([], b'{"version":"1"}'))
