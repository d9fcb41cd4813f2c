// The 3D view: a renderer, the user's camera with orbit controls (orbit, pan, zoom), and the
// scene shown. A new scene replaces the old one without touching the camera; only the first
// scene of a document sets the camera, from the scene's own camera when it has one.
import {
  Box3,
  Color,
  DirectionalLight,
  PMREMGenerator,
  PerspectiveCamera,
  Scene,
  Sphere,
  Vector3,
  WebGLRenderer,
} from 'three';
import { OrbitControls } from 'three/examples/jsm/controls/OrbitControls.js';
import { RoomEnvironment } from 'three/examples/jsm/environments/RoomEnvironment.js';

function disposeUnused(root, keep) {
  const kept = new Set();
  keep?.traverse((object) => {
    if (object.geometry) kept.add(object.geometry);
    for (const material of [object.material ?? []].flat()) kept.add(material);
  });
  root.traverse((object) => {
    if (object.geometry && !kept.has(object.geometry)) object.geometry.dispose();
    for (const material of [object.material ?? []].flat()) {
      if (kept.has(material)) continue;
      for (const value of Object.values(material)) {
        if (value?.isTexture) value.dispose();
      }
      material.dispose();
    }
  });
}

export class Viewport {
  constructor(container) {
    this.container = container;
    this.renderer = new WebGLRenderer({ antialias: true });
    this.renderer.setPixelRatio(window.devicePixelRatio);
    container.appendChild(this.renderer.domElement);

    this.scene = new Scene();
    // Dark, so that light and mid-grey materials (hostsim's default among them) stand out.
    this.scene.background = new Color(0x343c47);
    this.lit = false;
    const sun = new DirectionalLight(0xffffff, 2.2);
    sun.position.set(0.6, 1, 0.35);
    this.scene.add(sun);

    this.camera = new PerspectiveCamera(45, 1, 0.1, 1000);
    this.camera.position.set(10, 10, 10);
    this.controls = new OrbitControls(this.camera, this.renderer.domElement);
    this.controls.addEventListener('change', () => this.render());
    this.renderer.domElement.addEventListener('dblclick', () => this.frame());

    this.content = null;
    this.bounds = new Sphere(new Vector3(), 10);
    new ResizeObserver(() => this.resize()).observe(container);
    this.resize();
  }

  // Soft light from all sides for the metals and the shadowed faces (besides the sun for shape),
  // made once the first scene shows: in a browser without a GPU its shaders take long to build.
  light() {
    if (this.lit) return;
    this.lit = true;
    const environment = new PMREMGenerator(this.renderer);
    this.scene.environment = environment.fromScene(new RoomEnvironment(), 0.04).texture;
    this.scene.environmentIntensity = 0.45;
    environment.dispose();
    this.render();
  }

  // Shows root in place of the scene shown so far. With start, the camera starts anew: from
  // start.camera (a camera of the scene) when given, else framing the scene.
  show(root, start) {
    const previous = this.content;
    if (previous) this.scene.remove(previous);
    this.content = root;
    this.scene.add(root);
    root.updateMatrixWorld(true);
    const box = new Box3().setFromObject(root);
    this.bounds = box.isEmpty() ? new Sphere(new Vector3(), 10) : box.getBoundingSphere(new Sphere());
    if (this.bounds.radius <= 0) this.bounds.radius = 1;
    if (previous) disposeUnused(previous, root);
    if (start?.camera) this.startFrom(start.camera);
    else if (start) this.frame();
    this.render();
    if (!this.lit) setTimeout(() => this.light(), 0);
  }

  // The scene shown changed in place: its bounds are found again, the camera stays.
  refresh() {
    if (!this.content) return;
    this.content.updateMatrixWorld(true);
    const box = new Box3().setFromObject(this.content);
    this.bounds = box.isEmpty() ? new Sphere(new Vector3(), 10) : box.getBoundingSphere(new Sphere());
    if (this.bounds.radius <= 0) this.bounds.radius = 1;
    this.render();
  }

  // Takes the place, direction and field of view of a camera of the scene; the orbit turns
  // about the point ahead of it that is nearest to the scene's centre.
  startFrom(camera) {
    camera.updateWorldMatrix(true, false);
    const position = new Vector3();
    camera.getWorldPosition(position);
    const ahead = new Vector3();
    camera.getWorldDirection(ahead);
    let distance = this.bounds.center.clone().sub(position).dot(ahead);
    if (!(distance > 0)) distance = this.bounds.radius;
    this.camera.position.copy(position);
    if (camera.isPerspectiveCamera) this.camera.fov = Math.min(100, Math.max(15, camera.fov));
    this.controls.target.copy(position).addScaledVector(ahead, distance);
    this.controls.update();
  }

  // Looks at the whole scene from above one corner.
  frame() {
    const { center, radius } = this.bounds;
    const distance = radius / Math.sin((this.camera.fov * Math.PI) / 360);
    this.camera.position.copy(center).add(new Vector3(1, 0.8, 1).normalize().multiplyScalar(distance));
    this.controls.target.copy(center);
    this.controls.update();
    this.render();
  }

  resize() {
    const width = Math.max(1, this.container.clientWidth);
    const height = Math.max(1, this.container.clientHeight);
    this.renderer.setSize(width, height, false);
    this.camera.aspect = width / height;
    this.render();
  }

  render() {
    // Clipping planes that fit the scene from wherever the camera is now.
    const { center, radius } = this.bounds;
    const distance = this.camera.position.distanceTo(center);
    this.camera.near = Math.max(radius * 1e-4, (distance - radius) * 0.5);
    this.camera.far = distance + radius * 2;
    this.camera.updateProjectionMatrix();
    this.renderer.render(this.scene, this.camera);
  }

  cameraState() {
    return { position: this.camera.position.toArray(), target: this.controls.target.toArray() };
  }
}
