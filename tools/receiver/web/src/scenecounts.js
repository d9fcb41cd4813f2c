// What a glTF scene holds, as the page states it: its objects (the nodes with a mesh, an
// instance counting as an object of its own, and a node with its part of a batch), their
// triangles, and the materials.

function triangleCount(json, meshIndex) {
  let triangles = 0;
  for (const primitive of json.meshes?.[meshIndex]?.primitives ?? []) {
    const mode = primitive.mode ?? 4;
    const accessor = json.accessors?.[primitive.indices ?? primitive.attributes?.POSITION];
    const count = accessor?.count ?? 0;
    if (mode === 4) triangles += Math.floor(count / 3);
    else if (mode === 5 || mode === 6) triangles += Math.max(0, count - 2);
  }
  return triangles;
}

export function sceneCounts(json) {
  const names = [];
  let triangles = 0;
  const scene = json.scenes?.[json.scene ?? 0];
  const seen = new Set();
  const batchMeshes = new Set();
  for (const node of json.nodes ?? []) {
    if (Array.isArray(node?.extras?.part)) batchMeshes.add(node.extras.part[0]);
  }
  const pending = [...(scene?.nodes ?? [])];
  while (pending.length > 0) {
    const index = pending.pop();
    const node = json.nodes?.[index];
    if (!node || seen.has(index)) continue;
    seen.add(index);
    if (Array.isArray(node.extras?.part)) {
      names.push(node.name ?? `node ${index}`);
    } else if (node.mesh !== undefined) {
      // A batch's node is no object of its own: its triangles are its objects'.
      if (!batchMeshes.has(node.mesh)) names.push(node.name ?? `node ${index}`);
      triangles += triangleCount(json, node.mesh);
    }
    pending.push(...(node.children ?? []));
  }
  names.sort();
  return { objects: names.length, names, triangles, materials: json.materials?.length ?? 0 };
}
