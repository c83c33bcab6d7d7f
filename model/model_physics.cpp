// Release of a model instance's physics objects. Everything goes through the objects' own
// virtual operations, so the world may hold bodies and joints that the instance never made.
#include <btBulletDynamicsCommon.h>
#include "model/model_local.h"

namespace {

template <typename Object>
void DeleteAndClear(Object*& object)
{
  delete object;
  object = nullptr;
}

void RemoveAllConstraints(btDynamicsWorld* world)
{
  for (int i = world->getNumConstraints() - 1; i >= 0; --i) {
    btTypedConstraint* constraint = world->getConstraint(i);
    world->removeConstraint(constraint);
    delete constraint;
  }
}

// Constraints are gone first: a body must not be deleted while a joint still refers to it.
void RemoveAllCollisionObjects(btDynamicsWorld* world)
{
  btCollisionObjectArray& objects = world->getCollisionObjectArray();
  for (int i = world->getNumCollisionObjects() - 1; i >= 0; --i) {
    btCollisionObject* object = objects[i];
    btRigidBody* body = btRigidBody::upcast(object);
    if (body && body->getMotionState()) delete body->getMotionState();
    world->removeCollisionObject(object);
    delete object;
  }
}

}  // namespace

int ReleaseRigidBodyPhysics(RigidBodyPhysics* part)
{
  DeleteAndClear(part->shape);
  part->body = nullptr;
  part->motionState = nullptr;
  return 0;
}

int ReleaseJointPhysics(JointPhysics* part)
{
  part->constraint = nullptr;
  return 0;
}

int DestroyPhysicsWorld(PhysicsWorldRecord* physics)
{
  if (!physics->world) return -1;
  RemoveAllConstraints(physics->world);
  RemoveAllCollisionObjects(physics->world);
  DeleteAndClear(physics->further);
  DeleteAndClear(physics->world);
  DeleteAndClear(physics->solver);
  DeleteAndClear(physics->broadphase);
  DeleteAndClear(physics->dispatcher);
  DeleteAndClear(physics->configuration);
  return 0;
}

int ReleaseInstancePhysics(ModelInstanceRecord* instance)
{
  const ModelBaseRecord* base = instance->baseRecord;
  for (int32_t i = 0; instance->rigidBodies && i < base->rigidBodyCount; ++i)
    ReleaseRigidBodyPhysics(&instance->rigidBodies[i]);
  for (int32_t i = 0; instance->joints && i < base->jointCount; ++i) ReleaseJointPhysics(&instance->joints[i]);
  DestroyPhysicsWorld(&instance->physics);
  return 0;
}
