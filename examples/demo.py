"""A tiny 3D viewer driven by the navigation library, played here by the stand-in.

The viewer looks at a box from a camera. It publishes a command set, enables
navigation, and then the stand-in plays a short device session: it reads the
camera, the extents and the pivot, orbits the camera around the pivot inside a
motion and a transaction, and activates a command.
"""

import math

import _quarnet as q
import _zelvit_standin as library


def look_at(eye, target):
    """A camera-to-world matrix at `eye` looking at `target`, y up (rows are x, y, z axes and origin)."""
    z = [e - t for e, t in zip(eye, target)]
    length = math.sqrt(sum(c * c for c in z))
    z = [c / length for c in z]
    x = [z[2], 0.0, -z[0]]  # up x z, with up = (0, 1, 0)
    length = math.sqrt(sum(c * c for c in x))
    x = [c / length for c in x]
    y = [z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0]]
    return q.ZelvitMatrix(*x, 0.0, *y, 0.0, *z, 0.0, *eye, 1.0)


def eye_of(m):
    return (m.m30, m.m31, m.m32)


def fmt(point):
    return "(" + ", ".join(f"{c:6.2f}" for c in point) + ")"


class Viewer(q.ZelvitNavigationModel):
    def __init__(self):
        super().__init__(False, 0)
        self.camera = look_at((0.0, 2.0, 8.0), (0.0, 0.0, 0.0))
        self.box = q.ZelvitBox(-1, -1, -1, 1, 1, 1)
        self.frames = 0

    # What the library asks.
    def _get_camera_matrix(self):
        print(f"  asked for the camera: eye at {fmt(eye_of(self.camera))}")
        return self.camera

    def _get_model_extents(self):
        print("  asked for the model's extents")
        return self.box

    def _get_view_extents(self):
        return q.ZelvitBox(-4, -3, 0, 4, 3, 100)

    def _get_pivot_position(self):
        print("  asked for the pivot: the box's centre")
        return q.ZelvitPoint(0, 0, 0)

    def _get_view_fov(self):
        return 45.0

    def _get_is_view_perspective(self):
        return True

    # What the library tells.
    def _set_camera_matrix(self, m):
        self.camera = m
        self.frames += 1
        print(f"  camera moved: eye at {fmt(eye_of(m))}")

    def _set_motion_flag(self, moving):
        print("  motion", "starts" if moving else "ends")

    def _set_transaction(self, transaction):
        print("  transaction", "begins" if transaction else "ends")

    def _set_active_command(self, command):
        print(f"  command activated: {command}")
        if command == "view.fit":
            self.camera = look_at((0.0, 2.0, 6.0), (0.0, 0.0, 0.0))
            print(f"  fitted the view: eye at {fmt(eye_of(self.camera))}")


def main():
    viewer = Viewer()
    viewer._put_profile_hint("Quarnet Demo")
    viewer._enable_navigation(True)
    (handle,) = library.connections()
    print(f"navigation enabled under {library.profile(handle)!r} with {len(library.rows(handle))} properties")

    viewer._begin_command_set("demo", "Quarnet Demo")
    viewer._begin_command_category("view", "View")
    viewer._create_command("view.fit", "Fit", "Fit the box into the view")
    viewer._create_command("view.front", "Front", "Look at the front")
    viewer._end_command_set()
    viewer._put_active_commands("demo")
    tree = library.written(handle, "commands.tree")
    print("published commands:", [command[1] for command in tree[4][0][4]])

    print("the device starts moving:")
    library.read(handle, "view.affine")
    library.read(handle, "model.extents")
    library.read(handle, "pivot.position")
    library.write(handle, "motion", True)
    library.write(handle, "transaction", 1)
    radius, height = 8.0, 2.0
    for step in range(1, 4):
        angle = math.radians(15 * step)
        eye = (radius * math.sin(angle), height, radius * math.cos(angle))
        library.write(handle, "view.affine", look_at(eye, (0.0, 0.0, 0.0)))
    library.write(handle, "transaction", 0)
    library.write(handle, "motion", False)
    print("the user presses a button:")
    library.write(handle, "commands.activeCommand", "view.fit")

    print(f"{viewer.frames} frames; the camera ends at {fmt(eye_of(viewer.camera))}")
    viewer._enable_navigation(False)


if __name__ == "__main__":
    main()
